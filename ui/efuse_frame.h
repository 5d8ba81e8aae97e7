#pragma once
// The eFuse settings dialog "Efuse Write": the second Wi-Fi MAC address and the
// SWD key of the image read from a chip. Fields already written on the chip are
// shown disabled; Ok checks the texts and stores them in the image, Cancel keeps
// the image as read (with its SWD key cleared, as on every opening).
#include <QDialog>

#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_flow.h"

class QLineEdit;
class QPushButton;

namespace zn417 {

class EfuseFrame : public QDialog {
  public:
    // Builds the dialog for the image and clears the image's SWD key at once.
    // box: how the text checks' error boxes are shown.
    EfuseFrame(QWidget* master, EfuseCtrl& efuseCtrl, ErrorBox box);

    void saveSetting();

    EfuseCtrl& ctrl;
    QLineEdit* mac2Entry = nullptr;
    QLineEdit* swdEntry = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

  private:
    ErrorBox box_;
};

}  // namespace zn417
