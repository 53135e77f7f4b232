#pragma once
// Trace output: printf-style lines on standard output, flushed at each call, no prefix or time stamp.
// Texts are UTF-8; names travel as UTF-16 and are converted with toUtf8 only for trace and display.
#include <string>

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Without the trace switch nothing reads the lines; formatting them all the same would cost the
/// event thread real time with a thousand nodes.
void setTraceEnabled(bool enabled);

/// Tests: every trace line is also appended to capture while it is set (null stops it).
void setTraceCapture(std::string* capture);

std::string toUtf8(const std::u16string& text);
std::u16string fromUtf8(const std::string& text);
