#pragma once
// Answers the windows' message boxes in place of a person and remembers what they said.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <deque>

#include "ui/MessageBoxSeam.h"

class ScriptedMessageBoxes : public CMessageBoxSeam {
 public:
  ScriptedMessageBoxes() { CMessageBoxSeam::install(this); }
  ~ScriptedMessageBoxes() override { CMessageBoxSeam::install(nullptr); }

  /// Yes/No boxes take the next scripted answer; one without an answer fails the test and says No.
  int show(QWidget*, const QString& text, Buttons buttons) override {
    shown.append(text);
    if (buttons == kOk) return IDOK;
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return IDNO;
    }
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  QStringList shown;
  std::deque<int> answers;
};
