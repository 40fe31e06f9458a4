// Splitting of one action-script command line into FirstArgument, PathToken and SecondArgument.
#include "app/ActionScript.h"

namespace {

// The character at a 1-based position, or NUL past either end.
char At(const std::string& s, std::size_t pos) { return pos >= 1 && pos <= s.size() ? s[pos - 1] : '\0'; }

}  // namespace

// Positions are 1-based: the first argument opens with a double quote at start, the token letter
// (if any) sits two places after its closing quote. Whatever a line does not set keeps its
// earlier value.
void ExtractArguments(Installer& ctx, std::string line, int start) {
  ctx.Log("Extracting argument " + line);
  if (start < 1) return;
  const auto open = static_cast<std::size_t>(start);
  if (At(line, open) != '"') return;

  // An unclosed first argument runs to the end of the line.
  const std::size_t close = line.find('"', open);
  const std::size_t q = close == std::string::npos ? line.size() + 1 : close + 1;
  ActionState& a = ctx.action;
  a.FirstArgument = line.substr(open, q - 1 - open);
  ctx.Log("First argument " + a.FirstArgument);

  if (line.size() <= q + 2) return;

  char letter = At(line, q + 2);
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  std::size_t from = q + 2;
  if (letter == 'V' || letter == 'W' || letter == 'I' || letter == 'P') {
    a.PathToken = std::string(1, letter);
    from = q + 5;
  }

  if (line.size() <= from) {
    a.SecondArgument.clear();
    ctx.Log("Second argument - None");
    return;
  }

  if (At(line, from) == '"') ++from;
  std::size_t i = from;
  while (i <= line.size() && line[i - 1] != '"') {
    if (line[i - 1] == '@' && At(line, i + 1) == '@') {
      line[i - 1] = '\r';
      line[i] = '\n';
      i += 2;
    } else {
      ++i;
    }
  }
  a.SecondArgument = line.substr(from - 1, i - from);
  ctx.Log("Second argument " + a.SecondArgument);
}
