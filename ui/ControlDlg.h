#pragma once
// The control panel below the status line: hosts the node, service and session panels.
#include <QFrame>

#include <memory>

class CConDlg;
class CServiceDlg;
class CSessionDlg;

class CControlDlg : public QFrame {
 public:
  explicit CControlDlg(QWidget* parent);
  ~CControlDlg() override;

  /// Creates and shows the node, service and session panels, in that order.
  void OnInitDialog();
  /// Destroys the three panels in the same order, so each detaches from its model.
  void DestroyWindow();

  CConDlg* conDlg() const { return conDlg_.get(); }
  CServiceDlg* serviceDlg() const { return serviceDlg_.get(); }
  CSessionDlg* sessionDlg() const { return sessionDlg_.get(); }

 private:
  std::unique_ptr<CConDlg> conDlg_;
  std::unique_ptr<CServiceDlg> serviceDlg_;
  std::unique_ptr<CSessionDlg> sessionDlg_;
};
