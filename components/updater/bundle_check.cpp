/*
 * Checks an unpacked macOS bundle before it may replace the running one. Its Contents/Info.plist
 * must read as a dictionary, must name the offered version, which must be newer than the running
 * one, and must name an executable in Contents/MacOS. Each failed test returns a message naming
 * the part that is missing or wrong.
 */
#include "components/updater/bundle_check.h"

#include <sys/stat.h>

#include <string>

#include "webshell/plist/info_plist.h"

namespace webshell::components {
Result<void> check_new_bundle(const std::filesystem::path& bundle, const AvailableUpdate& update) {
  using plist::InfoPlistFault;
  auto texts = plist::read_info_plist_texts(bundle / "Contents");
  if (!texts) {
    switch (texts.error()) {
      case InfoPlistFault::kUnreadable:
        return fail("the update package has no readable Contents/Info.plist");
      case InfoPlistFault::kNotPropertyList:
        return fail("the update package's Contents/Info.plist is not a property list");
      case InfoPlistFault::kNotDictionary:
        return fail("the update package's Contents/Info.plist is not a dictionary");
    }
  }

  auto version_entry = texts->find("CFBundleShortVersionString");
  if (version_entry == texts->end())
    return fail("the update package names no version (CFBundleShortVersionString)");
  const std::string& version_text = version_entry->second;
  auto version = semver::parse(version_text);
  auto offered = semver::parse(update.version);
  // Versions are compared after parsing, so text that does not parse on either side fails as a
  // mismatch; a package saying 1.2.0 when 1.3.0 was offered is refused here.
  if (!version || !offered || *version != *offered) {
    return fail("the update package holds version " + version_text + ", not the offered " +
                update.version);
  }
  if (!(*version > update.running)) {
    return fail("the update package holds version " + version_text +
                ", which is not newer than the running " + semver::to_string(update.running));
  }

  auto name = plist::bundle_executable(*texts);
  if (!name) {
    return fail("the update package names no executable (CFBundleExecutable)");
  }
  const std::filesystem::path executable = bundle / "Contents/MacOS" / *name;
  struct stat st {};
  // Only the owner's execute bit is tested, and stat follows symbolic links, so a link to an
  // executable regular file passes.
  if (stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail("the update package's executable Contents/MacOS/" + *name +
                " is missing or not executable");
  }
  return {};
}

}  // namespace webshell::components
