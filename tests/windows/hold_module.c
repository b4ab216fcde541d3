// SPDX-License-Identifier: MIT
// hold_module: a stand-in for a DAW with a plug-in open, for the release
// checks of the Windows uninstaller (tools/test-release.sh):
//
//   hold_module.exe MODULE.vst3 RELEASE-FILE
//
// loads the module as a host loads it (LoadLibrary, so that Windows holds
// the file as an image in use), writes RELEASE-FILE.held once it has, and
// keeps it loaded until RELEASE-FILE exists (at most 10 minutes). Exit
// status 0, or 2 when the module does not load.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: hold_module.exe MODULE.vst3 RELEASE-FILE\n");
    return 2;
  }
  HMODULE module = LoadLibraryW(argv[1]);
  if (!module) {
    fwprintf(stderr, L"hold_module: %ls does not load: error %lu\n", argv[1], GetLastError());
    return 2;
  }
  wchar_t held[MAX_PATH + 8];
  _snwprintf(held, MAX_PATH + 6, L"%ls.held", argv[2]);
  held[MAX_PATH + 6] = 0;
  HANDLE marker = CreateFileW(held, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  for (int i = 0; i < 6000 && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  FreeLibrary(module);
  return 0;
}
