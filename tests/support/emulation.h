// Whether the tests run under an emulator (a cross build's qemu-user, which
// the build names in TAMSK_EMULATOR). A test that the emulator cannot carry
// skips under it, saying why; every other test runs as on the machine itself.
#pragma once

namespace tamsk::testing {

#ifdef TAMSK_EMULATOR
inline constexpr const char* kEmulator = TAMSK_EMULATOR;
#else
inline constexpr const char* kEmulator = nullptr;
#endif

}  // namespace tamsk::testing
