// A second Windows program that holds a file the way Velmor does while it
// runs: open for reading and writing, shared with nobody. Prints "holding"
// once it holds the file and lets it go when its standard input ends.
//   hold_file.exe PATH
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD n = 0;
  if (argc != 2) return 2;
  const HANDLE file = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ::WriteFile(out, "failed\n", 7, &n, nullptr);
    return 1;
  }
  ::WriteFile(out, "holding\n", 8, &n, nullptr);
  char byte;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr) && n == 1) {
  }
  ::CloseHandle(file);
  return 0;
}
