#include "gui/GuiText.h"

#include "platform/Codepage.h"

QString DecodeAnsi(const std::string& ansi, int codePage) {
  QString text = QString::fromStdString(AnsiToUtf8(ansi, codePage));
  // Texts from files may carry CR LF line ends; a bare LF is what the widgets expect.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}
