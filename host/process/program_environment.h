// The environment every program starts with, made once from the host's and
// --env's: as root and in the sandbox a short one the host chooses (the
// path, the locale, the time zone, a home), as an ordinary user outside the
// sandbox the host's own, but for the host's own variables in every case.
// Each turn adds its seed.
#pragma once

#include <string>
#include <vector>

namespace morvak::host {

// Makes it: `chosen` for the short form, `sandbox` for the sandbox's paths;
// `passed` the words of --env, each NAME (the host's value, when it has one)
// or NAME=VALUE.
void MakeProgramEnvironment(bool chosen, bool sandbox, const std::vector<std::string>& passed);

// Its entries, NAME=VALUE each, without a seed.
const std::vector<std::string>& ProgramEnvironment();

// The same entries as exec takes them, ended by a null pointer.
char* const* ProgramEnvironmentArray();

// Whether --env may name `name`: a variable's name, and not one of the host's own
// (MORVAK_SEED, MORVAK_RECORD_FOLDERS, MORVAK_HOST_CONTAINMENT).
bool PassableVariable(const std::string& name);

}  // namespace morvak::host
