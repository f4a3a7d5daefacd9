/*
 * capture.h - a window's picture into a BMP file (capture.cpp).
 */
#ifndef KTX_CAPTURE_H
#define KTX_CAPTURE_H

#include <windows.h>

/* CaptureWindow - writes the window as it is on the screen to a 24-bit
 * BMP at path; 1 when it was written. */
int CaptureWindow(HWND window, const char *path);

#endif
