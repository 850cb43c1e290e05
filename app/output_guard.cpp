#include "app/output_guard.h"

#include <array>
#include <string>

#include "platform/io_error.h"
#include "score/mus_file.h"

namespace clefdex {

namespace {

using Kind = platform::OpenedOutput::Kind;

bool HoldsScore(std::span<const unsigned char> firstBytes) {
  return TMusFile(std::string(), firstBytes).IsFinaleFile();
}

TocRoute RouteOfFile(const platform::OpenedOutput& opened) {
  return opened.IsStandardOutputFile() ? TocRoute::StandardOutput
                                       : TocRoute::OpenedDevice;
}

// Nothing can show that a file which may not be read holds no score, so
// only an empty one is taken.
TocRoute CheckWriteOnlyFile(platform::OpenedOutput& opened) {
  if (opened.Size() != 0) throw EInOutError(io_code::AccessDenied);
  return RouteOfFile(opened);
}

TocRoute CheckReadableFile(platform::OpenedOutput& opened) {
  std::array<unsigned char, TMusFile::HeaderSize> firstBytes;
  const std::size_t count = opened.ReadStart(firstBytes);
  if (HoldsScore(std::span(firstBytes).first(count))) {
    throw EInOutError(io_code::AccessDenied);
  }
  const TocRoute route = RouteOfFile(opened);
  if (route == TocRoute::OpenedDevice && count > 0) opened.Empty();
  return route;
}

}  // namespace

TocRoute CheckOutput(platform::OpenedOutput& opened) {
  switch (opened.WhatOpened()) {
    case Kind::Stream:
      return TocRoute::OpenedDevice;
    case Kind::WriteOnlyFile:
      return CheckWriteOnlyFile(opened);
    case Kind::File:
      return CheckReadableFile(opened);
  }
  throw EInOutError(io_code::AccessDenied);
}

}  // namespace clefdex
