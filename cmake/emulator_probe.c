/* Run at configure time under the cross build's emulator: prints the version of the Wine
   that runs it (or "none" outside Wine) and its own word size in bits. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  typedef const char* (*VersionFunction)(void);
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  VersionFunction version =
      ntdll ? (VersionFunction)(void*)GetProcAddress(ntdll, "wine_get_version") : NULL;
  printf("%s %d\n", version ? version() : "none", (int)(sizeof(void*) * 8));
  return 0;
}
