/*
 * kernel_str.cpp - the ANSI string routines: lstrlenA, lstrcpyA,
 * lstrcpynA, lstrcatA, lstrcmpA, lstrcmpiA, and user32's wsprintfA and
 * wvsprintfA.
 *
 * Comparison follows the Windows word sort for the ASCII range: first the
 * characters compared without case, hyphen and apostrophe left out, with
 * punctuation before digits before letters (bytes of 128 and above after
 * the letters); then, on a tie, the string with fewer hyphens and
 * apostrophes first, then their places; lstrcmpA then
 * breaks a remaining tie by case, lower case first.  Results are -1, 0, 1.
 *
 * wvsprintfA writes at most 1024 bytes: 1023 characters and the zero.
 */
#include "kernel_internal.h"

#include <cstring>

namespace {

/* Weight - the primary sort weight of a byte. */
int Weight(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
    if (c >= 'A' && c <= 'Z') return 1000 + c;
    if (c >= '0' && c <= '9') return 500 + c;
    if (c >= 128) return 2000 + c;
    return c;
}

bool Ignorable(unsigned char c) { return c == '-' || c == '\''; }

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

/* ComparePass - compares by weight, skipping ignorable bytes if asked. */
int ComparePass(const unsigned char *a, const unsigned char *b, bool skip) {
    for (;;) {
        if (skip) {
            while (*a && Ignorable(*a)) a++;
            while (*b && Ignorable(*b)) b++;
        }
        if (!*a || !*b) return Sign((*a != 0) - (*b != 0));
        int d = Weight(*a) - Weight(*b);
        if (d) return Sign(d);
        a++;
        b++;
    }
}

int Compare(LPCSTR x, LPCSTR y, bool caseSensitive) {
    if (!x || !y) return Sign((x != nullptr) - (y != nullptr));
    const unsigned char *a = (const unsigned char *)x, *b = (const unsigned char *)y;
    int r = ComparePass(a, b, true);
    if (r) return r;
    /* Equal but for hyphens and apostrophes: the one with fewer of them
     * sorts first ("coop" before "co-op"), then their places decide. */
    int ia = 0, ib = 0;
    for (const unsigned char *p = a; *p; p++) ia += Ignorable(*p);
    for (const unsigned char *p = b; *p; p++) ib += Ignorable(*p);
    if (ia != ib) return ia < ib ? -1 : 1;
    r = ComparePass(a, b, false);
    if (r || !caseSensitive) return r;
    for (; *a && *b; a++, b++) {
        if (*a == *b) continue;
        bool la = *a >= 'a' && *a <= 'z', lb = *b >= 'a' && *b <= 'z';
        if (la != lb) return la ? -1 : 1;
        return Sign((int)*a - (int)*b);
    }
    return 0;
}

/* Out - a bounded output of wvsprintfA. */
struct Out {
    char *p;
    int n;
    int cap;   /* characters, terminating zero excluded */
    void Put(char c) {
        if (n < cap) p[n++] = c;
    }
    void Repeat(char c, int count) {
        while (count-- > 0) Put(c);
    }
};

/* Field - puts text (len bytes) in a field of width with the padding. */
void Field(Out &o, const char *prefix, const char *text, int len, int width, bool left,
           bool zeroPad) {
    int plen = (int)std::strlen(prefix);
    int pad = width - plen - len;
    if (!left && !zeroPad) o.Repeat(' ', pad);
    for (int i = 0; i < plen; i++) o.Put(prefix[i]);
    if (!left && zeroPad) o.Repeat('0', pad);
    for (int i = 0; i < len; i++) o.Put(text[i]);
    if (left) o.Repeat(' ', pad);
}

} // namespace

int WINAPI lstrlenA(LPCSTR text) { return text ? (int)std::strlen(text) : 0; }

LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src) {
    if (!dst || !src) return NULL;
    std::memmove(dst, src, std::strlen(src) + 1);
    return dst;
}

LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int maxLength) {
    if (!dst || !src) return NULL;
    if (maxLength <= 0) return dst;
    int i = 0;
    for (; i + 1 < maxLength && src[i]; i++) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

LPSTR WINAPI lstrcatA(LPSTR dst, LPCSTR src) {
    if (!dst || !src) return NULL;
    std::memmove(dst + std::strlen(dst), src, std::strlen(src) + 1);
    return dst;
}

int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) { return Compare(a, b, true); }
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) { return Compare(a, b, false); }

int WINAPI wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
    if (!out) return 0;
    Out o{out, 0, 1023};
    const char *f = format ? format : "";
    while (*f) {
        if (*f != '%') {
            o.Put(*f++);
            continue;
        }
        f++;
        bool left = false, zero = false, alt = false;
        for (;; f++) {
            if (*f == '-') left = true;
            else if (*f == '0') zero = true;
            else if (*f == '#') alt = true;
            else break;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        int precision = -1;
        if (*f == '.') {
            f++;
            precision = 0;
            while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
        /* Size prefixes: l and h (LONG is 32 bits, as on Windows), I64. */
        bool wide = false, shortArg = false, big = false;
        if (*f == 'l') {
            wide = true;
            f++;
        } else if (*f == 'h') {
            shortArg = true;
            f++;
        } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            big = true;
            f += 3;
        }
        char type = *f;
        if (!type) break;
        f++;
        if (left) zero = false;
        char buf[80];
        switch (type) {
        case 'c':
        case 'C': {
            int c = va_arg(args, int);
            buf[0] = (type == 'C' || wide) && c > 255 ? '?' : (char)c;
            Field(o, "", buf, 1, width, left, zero);
            break;
        }
        case 's':
        case 'S': {
            if ((type == 'S' && !shortArg) || (type == 's' && wide)) {
                const WCHAR *w = va_arg(args, const WCHAR *);
                static const WCHAR nullText[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
                if (!w) w = nullText;
                int len = 0;
                while (w[len] && (precision < 0 || len < precision)) len++;
                char *tmp = new char[len + 1];
                for (int i = 0; i < len; i++) tmp[i] = w[i] > 255 ? '?' : (char)w[i];
                Field(o, "", tmp, len, width, left, zero);
                delete[] tmp;
            } else {
                const char *s = va_arg(args, const char *);
                if (!s) s = "(null)";
                int len = 0;
                while (s[len] && (precision < 0 || len < precision)) len++;
                Field(o, "", s, len, width, left, zero);
            }
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'p': {
            unsigned long long v;
            bool negative = false;
            if (type == 'p') {
                v = (unsigned long long)(uintptr_t)va_arg(args, void *);
                precision = (int)sizeof(void *) * 2;
                type = 'X';
            } else if (big) {
                long long s = va_arg(args, long long);
                v = (unsigned long long)s;
                if ((type == 'd' || type == 'i') && s < 0) {
                    negative = true;
                    v = 0ull - v;
                }
            } else {
                int s = va_arg(args, int);
                if (shortArg) s = (type == 'd' || type == 'i') ? (short)s : (unsigned short)s;
                if ((type == 'd' || type == 'i') && s < 0) {
                    negative = true;
                    v = 0ull - (unsigned long long)(long long)s;
                } else {
                    v = (unsigned)s;
                }
            }
            const char *digits = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
            char rev[40];
            int n = 0;
            while (v) {
                rev[n++] = digits[v % base];
                v /= base;
            }
            int minDigits = precision < 0 ? 1 : precision;
            if (minDigits > 40) minDigits = 40;
            int len = 0;
            for (int i = n; i < minDigits; i++) buf[len++] = '0';
            while (n) buf[len++] = rev[--n];
            const char *prefix = negative ? "-" : "";
            if (alt && base == 16 && len && !(len == 1 && buf[0] == '0'))
                prefix = type == 'X' ? "0X" : "0x";
            Field(o, prefix, buf, len, width, left, zero && precision < 0);
            break;
        }
        default:
            /* An unknown type, and %%, copy the character itself. */
            o.Put(type);
            break;
        }
    }
    out[o.n] = 0;
    return o.n;
}

int WINAPIV wsprintfA(LPSTR out, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    int n = wvsprintfA(out, format, args);
    va_end(args);
    return n;
}
