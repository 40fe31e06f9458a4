#pragma once
// Work globals of the install window, shared by the pipeline, the archive writers and the action
// script: one instance for the whole program.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Text.h"

constexpr std::size_t CopyBufferSize = 1'500'000;
constexpr std::size_t MaxPictures = 50;

struct WorkState {
  ShortString<3> LanguagePrefix;
  std::uint8_t ProgressInterval = 1;
  std::uint8_t ProgressStep = 1;
  std::array<std::string, MaxPictures + 1> PictureNames;  // numbered from 1
  std::uint8_t PictureCount = 0;
  int PictureIndex = 1;
  std::string CurrentFile;
  std::string CurrentStep;
  // The one transfer buffer, allocated once.
  std::unique_ptr<std::uint8_t[]> CopyBuffer{new std::uint8_t[CopyBufferSize]};
};
