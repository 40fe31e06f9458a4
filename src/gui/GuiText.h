#pragma once
// The installer's texts are ANSI bytes in the code page of the user's locale; the views show them
// as Unicode.
#include <QString>
#include <string>

QString DecodeAnsi(const std::string& ansi, int codePage);
