/* Reads a DLL's version resource through the Windows API, as Explorer's properties page does, and
 * prints "FILEVERSION a.b.c.d ProductVersion text"; exit status 1 when there is none. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(int argc, char** argv) {
  DWORD ignored = 0, size;
  void* block;
  VS_FIXEDFILEINFO* fixed = NULL;
  char* product = NULL;
  UINT length = 0;

  if (argc != 2) return 1;
  size = GetFileVersionInfoSizeA(argv[1], &ignored);
  block = size ? malloc(size) : NULL;
  if (block == NULL || !GetFileVersionInfoA(argv[1], 0, size, block) ||
      !VerQueryValueA(block, "\\", (void**)&fixed, &length) || length < sizeof(*fixed) ||
      !VerQueryValueA(block, "\\StringFileInfo\\040904E4\\ProductVersion", (void**)&product,
                      &length)) {
    fprintf(stderr, "version_probe: %s has no version resource\n", argv[1]);
    return 1;
  }
  printf("FILEVERSION %lu.%lu.%lu.%lu ProductVersion %s\n",
         (unsigned long)HIWORD(fixed->dwFileVersionMS),
         (unsigned long)LOWORD(fixed->dwFileVersionMS),
         (unsigned long)HIWORD(fixed->dwFileVersionLS),
         (unsigned long)LOWORD(fixed->dwFileVersionLS), product);
  free(block);
  return 0;
}
