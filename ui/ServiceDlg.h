#pragma once
// The service panel: the service directory, rebuilt from the directory on every change.
#include <QWidget>

#include <memory>

#include "control/ServiceDirectory.h"

class QLabel;
class CMFCListCtrlEx;

class CServiceDlg : public QWidget, public CServiceUIListener {
 public:
  explicit CServiceDlg(QWidget* parent);
  ~CServiceDlg() override;

  /// Columns, then listens to the directory; the list stays empty until the first change.
  void OnInitDialog();
  void DestroyWindow();
  void notifyServiceChanged() override;

  CMFCListCtrlEx* serviceList() const { return list_.get(); }

 private:
  bool registered_ = false;
  std::unique_ptr<QLabel> title_;
  std::unique_ptr<CMFCListCtrlEx> list_;
};
