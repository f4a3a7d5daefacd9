/*
 * capture.cpp - a window's picture as it is on the screen, written to a
 * BMP file: the pictures of the Windows stage (harness.exe) and of the
 * set-up test (setup_test.exe).
 */
#include "capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int CaptureWindow(HWND window, const char *path) {
    RECT r;
    if (!GetWindowRect(window, &r)) return 0;
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(NULL);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);

    BITMAPINFOHEADER bi;
    memset(&bi, 0, sizeof bi);
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    int stride = (w * 3 + 3) & ~3;
    bi.biSizeImage = stride * h;
    char *pixels = (char *)malloc(bi.biSizeImage);
    int ok = GetDIBits(mem, bmp, 0, h, pixels, (BITMAPINFO *)&bi, DIB_RGB_COLORS) == h;
    if (ok) {
        BITMAPFILEHEADER fh;
        memset(&fh, 0, sizeof fh);
        fh.bfType = 0x4D42;
        fh.bfOffBits = sizeof fh + sizeof bi;
        fh.bfSize = fh.bfOffBits + bi.biSizeImage;
        FILE *f = fopen(path, "wb");
        ok = f && fwrite(&fh, sizeof fh, 1, f) == 1 && fwrite(&bi, sizeof bi, 1, f) == 1 &&
             fwrite(pixels, bi.biSizeImage, 1, f) == 1;
        if (f) fclose(f);
    }
    free(pixels);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(NULL, screen);
    return ok;
}
