#pragma once
// The session panel: the session table with both listening ports, rebuilt on every change.
#include <QWidget>

#include <memory>

#include "relay/SessionManager.h"

class QLabel;
class CMFCListCtrlEx;

class CSessionDlg : public QWidget, public CSessionUIListener {
 public:
  explicit CSessionDlg(QWidget* parent);
  ~CSessionDlg() override;

  /// Columns, then listens to the session manager; the list stays empty until the first change.
  void OnInitDialog();
  void DestroyWindow();
  void notifySessionChanged() override;

  CMFCListCtrlEx* sessionList() const { return list_.get(); }

 private:
  bool registered_ = false;
  std::unique_ptr<CMFCListCtrlEx> list_;
  std::unique_ptr<QLabel> title_;
};
