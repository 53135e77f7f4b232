/*
 * Writes printf-style trace lines to standard output and, while a capture string is set, appends
 * each line to it as well. Also converts text between UTF-16 and UTF-8.
 */
#include "platform/Trace.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>

namespace {
std::string* traceCapture = nullptr;
bool traceEnabled = true;
}  // namespace

void setTraceEnabled(bool enabled) { traceEnabled = enabled; }

void setTraceCapture(std::string* capture) { traceCapture = capture; }

void trace(const char* format, ...) {
  // When neither output wants the line, returns before formatting any argument.
  if (!traceEnabled && !traceCapture) return;
  va_list args;
  va_start(args, format);
  if (traceCapture) {
    va_list copy;
    // args is consumed twice, once for the capture and once for standard output, so the capture
    // formats from a copy.
    va_copy(copy, args);
    char line[1024];
    int length = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    // vsnprintf reports the full length, so a line longer than 1023 bytes is captured only up to
    // its first 1023 bytes.
    if (length > 0) traceCapture->append(line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
  }
  if (traceEnabled) {
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
  }
  va_end(args);
}

std::string toUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate cannot be shown
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The lead byte's top bits choose a length of one to four bytes, and each following byte adds its
// low six bits. A sequence cut off at the end, or a byte that cannot lead, gives U+FFFD and
// advances one byte.
std::u16string fromUtf8(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    size_t length = 1;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead >> 5) == 6) {
      length = 2;
      c = lead & 0x1F;
    } else if ((lead >> 4) == 14) {
      length = 3;
      c = lead & 0x0F;
    } else if ((lead >> 3) == 30) {
      length = 4;
      c = lead & 0x07;
    }
    if (length > 1) {
      if (i + length > text.size()) {
        c = 0xFFFD;
        length = 1;
      } else {
        for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
    }
    i += length;
    // Code points above 0xFFFF are split into a high and a low surrogate.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}
