/*
 * Lists the names of the telephony line devices that TAPI reports. It opens a TAPI session,
 * negotiates a version with each device, reads the device's capabilities into a byte buffer and
 * takes the name out of it. Devices that fail a step or have no name are left out, so a position
 * in the result is not a TAPI device id.
 */
#include <tapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include "dialkeep/core/form.h"
#include "dialkeep/win32/win_platform.h"

namespace dialkeep::win32 {
namespace {

// Major version in the high word and minor in the low word: 1.4 up to 2.2.
constexpr DWORD kLowestApi = 0x00010004;
constexpr DWORD kHighestApi = 0x00020002;

// The device's name from its capabilities, read only inside what the service filled.
std::string LineName(const std::vector<unsigned char>& buffer) {
  const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(buffer.data());
  const DWORD used = caps->dwUsedSize < buffer.size() ? caps->dwUsedSize : buffer.size();
  // The offset is checked first so that the subtraction cannot wrap. With 300 bytes used and
  // offset 290, a size of 20 exceeds the 10 left and gives "".
  if (caps->dwLineNameSize == 0 || caps->dwLineNameOffset > used ||
      caps->dwLineNameSize > used - caps->dwLineNameOffset) {
    return "";
  }
  std::string name(reinterpret_cast<const char*>(buffer.data()) + caps->dwLineNameOffset,
                   caps->dwLineNameSize);
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

}  // namespace

std::vector<std::string> TapiDevices::LineDeviceNames() {
  std::vector<std::string> names;
  HLINEAPP lineApp = 0;
  DWORD deviceCount = 0;
  DWORD apiVersion = kHighestApi;
  LINEINITIALIZEEXPARAMS params = {};
  params.dwTotalSize = sizeof params;
  // Event notification needs no callback, so the initialise call passes null for it.
  params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
  // Where telephony cannot be started there are no devices to offer.
  if (lineInitializeExA(&lineApp, instance_, nullptr, kApplicationTitle, &deviceCount, &apiVersion,
                        &params) != 0) {
    return names;
  }
  for (DWORD device = 0; device < deviceCount; ++device) {
    DWORD version = 0;
    LINEEXTENSIONID extension = {};
    // A device that speaks none of our versions cannot be used.
    if (lineNegotiateAPIVersion(lineApp, device, kLowestApi, kHighestApi, &version, &extension) !=
        0) {
      continue;
    }
    std::vector<unsigned char> buffer(1024);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto* caps = reinterpret_cast<LINEDEVCAPS*>(buffer.data());
      // TAPI reads dwTotalSize to learn how much it may fill, so it is set before each call.
      caps->dwTotalSize = static_cast<DWORD>(buffer.size());
      if (lineGetDevCapsA(lineApp, device, version, 0, caps) != 0) {
        buffer.clear();
        break;
      }
      if (caps->dwNeededSize <= caps->dwTotalSize) break;
      // A device needing 1500 bytes gets them on the second attempt. If that is still too small,
      // the buffer ends zeroed, LineName returns "" and the device is skipped.
      buffer.assign(caps->dwNeededSize, 0);
    }
    if (buffer.size() < sizeof(LINEDEVCAPS)) continue;
    const std::string name = LineName(buffer);
    if (!name.empty()) names.push_back(name);
  }
  lineShutdown(lineApp);
  return names;
}

}  // namespace dialkeep::win32
