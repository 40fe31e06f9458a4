/*
 * Parses the installer's command-line options into CliOptions. Every argument must match one
 * option exactly. An option with a value takes it from --name=value or from the next argument, and
 * a missing value, or a blank one where a folder or title is needed, throws UsageError. After the
 * loop, --force without --uninstall is refused.
 */
#include "cli/CliOptions.h"

// Printed for --help; the exit statuses it names are the Exit constants of CliOptions.h.
const char* const CliUsage =
    "Usage: installbulwix-cli [OPTIONS]\n"
    "Installs the Yrn packages (*.Yrn) of the current folder without a window.\n"
    "\n"
    "  --game-dir DIR                the game folder (as if chosen with Browse)\n"
    "  --prefix DIR                  the Wine prefix to install into (default: WINEPREFIX, else\n"
    "                                the one prefix that holds the game)\n"
    "  --components TITLE[,TITLE...] the components to install (default: all)\n"
    "  --language NAME               the interface language from lang.txt (default: the first)\n"
    "  --files-language NAME         the language of multi-language files (default: the first offered)\n"
    "  --list-installed              list the components installed into the game\n"
    "  --uninstall TITLE             take the newest installation of a component back out\n"
    "  --force                       with --uninstall: even when components installed later\n"
    "                                changed the same files or values\n"
    "  --help                        show this help\n"
    "  --version                     show the version\n"
    "\n"
    "Registry and shell folders come from the prefix: --prefix, else WINEPREFIX, else the prefix\n"
    "of Steam, Lutris, Bottles or ~/.wine that holds the game, else ~/.wine.\n"
    "Exit status: 0 installed without error, 1 installation failed, 2 usage error or several\n"
    "prefixes hold the game (choose one with --prefix),\n"
    "3 nothing installed (no package, no game folder, abandoned).\n";

namespace {

// "A, B" is two titles: the blanks around each are dropped.
std::vector<std::string> SplitList(const std::string& text) {
  // Cuts at every comma and trims blanks and tabs from each piece; blank pieces are dropped, so "
  // A , ,B" gives A and B, while "," gives nothing, which --components refuses.
  std::vector<std::string> items;
  std::size_t start = 0;
  // i reaching text.size() closes the last piece.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',') {
      std::string item = text.substr(start, i - start);
      const std::size_t first = item.find_first_not_of(" \t");
      if (first != std::string::npos) items.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
      start = i + 1;
    }
  }
  return items;
}

}  // namespace

CliOptions ParseCliOptions(const std::vector<std::string>& args) {
  CliOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    // Only arguments starting with -- split at their first =: --game-dir=/x gives /x. --force=1
    // becomes --force with its value never read, and -h=1 is an unknown argument.
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    // An inline value wins even when empty. Otherwise the next argument is taken whatever it looks
    // like, so --prefix --force takes --force as the folder.
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError("option " + arg + " needs a value");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--game-dir") {
      options.gameDir = value();
      if (options.gameDir->empty()) throw UsageError("--game-dir needs a folder");
    } else if (arg == "--prefix") {
      options.prefix = value();
      if (options.prefix->empty()) throw UsageError("--prefix needs a folder");
    } else if (arg == "--components") {
      options.components = SplitList(value());
      if (options.components.empty()) throw UsageError("--components needs at least one title");
    } else if (arg == "--list-installed") {
      options.listInstalled = true;
    } else if (arg == "--uninstall") {
      options.uninstall = value();
      if (options.uninstall->empty()) throw UsageError("--uninstall needs a title");
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--language") {
      // --language and --files-language accept an empty value.
      options.language = value();
    } else if (arg == "--files-language") {
      options.filesLanguage = value();
    } else {
      // The argument is reported as typed, including any =value.
      throw UsageError("unknown argument: " + args[i]);
    }
  }
  if (options.force && !options.uninstall) throw UsageError("--force goes with --uninstall");
  return options;
}
