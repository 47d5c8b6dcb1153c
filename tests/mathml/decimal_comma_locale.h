#ifndef TVSIM_TESTS_MATHML_DECIMAL_COMMA_LOCALE_H_
#define TVSIM_TESTS_MATHML_DECIMAL_COMMA_LOCALE_H_

#include <stdlib.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <locale>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tvsim_test {

// glibc keeps the LOCPATH it reads while loading a locale for the rest of the
// process; that is not the library's leak, so the leak checker looks away.
class IgnoreLocaleAllocations {
 public:
#if defined(__SANITIZE_ADDRESS__)
  IgnoreLocaleAllocations() { __lsan_disable(); }
  ~IgnoreLocaleAllocations() { __lsan_enable(); }
#else
  IgnoreLocaleAllocations() {}
#endif
};

// Switches the process to a German locale (decimal comma, "." as thousands
// separator) for the C library and for C++ streams, and back to "C" and the
// classic locale when it goes out of scope. When no such locale is installed
// it builds de_DE.UTF-8 with localedef into a temporary directory named by
// LOCPATH. ok() is false when neither works; the caller then skips.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    IgnoreLocaleAllocations ignore;
    ok_ = TrySwitch();
    if (!ok_) {
      std::string dir = (std::filesystem::temp_directory_path() / "tvsim_locale_XXXXXX").string();
      if (mkdtemp(dir.data()) != nullptr) {
        dir_ = dir;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + dir_ + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
          setenv("LOCPATH", dir_.c_str(), 1);
          ok_ = TrySwitch();
        }
      }
    }
  }

  ~DecimalCommaLocale() {
    IgnoreLocaleAllocations ignore;
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    if (!dir_.empty()) {
      unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  bool ok() const { return ok_; }

 private:
  static bool TrySwitch() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
      if (std::setlocale(LC_ALL, name) == nullptr) continue;
      if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) continue;
      try {
        std::locale::global(std::locale(name));
      } catch (const std::runtime_error&) {
        continue;
      }
      return true;
    }
    std::setlocale(LC_ALL, "C");
    return false;
  }

  bool ok_ = false;
  std::string dir_;
};

}  // namespace tvsim_test

#endif  // TVSIM_TESTS_MATHML_DECIMAL_COMMA_LOCALE_H_
