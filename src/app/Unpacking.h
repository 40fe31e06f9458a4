#pragma once
// Unpacking a component's members for the installation, where a member that could not be
// unpacked must fail the component instead of being left out silently.
#include <functional>
#include <string>

#include "app/Installer.h"

// Unpacks the RAR component's selection. A member the library could not unpack (damaged,
// encrypted, cut short, not written) throws InstallError naming it and why; a member whose name
// would leave the target folder is refused with a log line, and the rest goes on.
// unpacked(name), when given, hears of each member unpacked whole, by its name in the package.
void ExtractMembers(Installer& ctx, const std::function<void(const std::string& name)>& unpacked = {});

// Why the RAR library failed, from its result code, in the words of the messages above.
std::string WhyUnpackingFailed(int code);
