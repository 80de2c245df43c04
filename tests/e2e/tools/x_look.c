/* What a person sees of an X11 window, for the end-to-end tests under Xvfb:
 *   x_look icon WINDOW       the sizes of the window's icons (_NET_WM_ICON), one "WxH" a line
 *   x_look grab X Y W H      the screen's pixels in that rectangle, as a binary PPM on stdout */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int icon_sizes(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, rest;
  unsigned char* data = NULL;
  Atom prop = XInternAtom(d, "_NET_WM_ICON", False);
  if (XGetWindowProperty(d, w, prop, 0, 1 << 24, False, XA_CARDINAL, &type, &format, &count, &rest, &data) != Success)
    return 1;
  /* 32-bit items arrive as longs: width, height, then width * height pixels, repeated. */
  const unsigned long* items = (const unsigned long*)data;
  for (unsigned long i = 0; data && format == 32 && i + 2 <= count;) {
    unsigned long width = items[i], height = items[i + 1];
    if (width == 0 || height == 0 || i + 2 + width * height > count) break;
    printf("%lux%lu\n", width, height);
    i += 2 + width * height;
  }
  if (data) XFree(data);
  return 0;
}

static int grab(Display* d, int x, int y, unsigned width, unsigned height) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap);
  if (!img) {
    fprintf(stderr, "cannot read the screen there\n");
    return 1;
  }
  printf("P6\n%u %u\n255\n", width, height);
  for (unsigned row = 0; row < height; row++) {
    for (unsigned col = 0; col < width; col++) {
      /* The test display is 24-bit TrueColor. */
      unsigned long p = XGetPixel(img, (int)col, (int)row);
      unsigned char rgb[3] = {(unsigned char)((p & img->red_mask) >> 16), (unsigned char)((p & img->green_mask) >> 8),
                              (unsigned char)(p & img->blue_mask)};
      fwrite(rgb, 1, 3, stdout);
    }
  }
  XDestroyImage(img);
  return 0;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  int rc = 2;
  if (argc == 3 && strcmp(argv[1], "icon") == 0) {
    rc = icon_sizes(d, (Window)strtoul(argv[2], NULL, 0));
  } else if (argc == 6 && strcmp(argv[1], "grab") == 0) {
    rc = grab(d, atoi(argv[2]), atoi(argv[3]), (unsigned)atoi(argv[4]), (unsigned)atoi(argv[5]));
  } else {
    fprintf(stderr, "usage: x_look icon WINDOW | x_look grab X Y WIDTH HEIGHT\n");
  }
  XCloseDisplay(d);
  return rc;
}
