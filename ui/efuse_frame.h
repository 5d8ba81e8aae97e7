#pragma once
// The eFuse settings dialog "Efuse Write": the second Wi-Fi MAC address and the
// SWD key of the image read from a chip. Fields already written on the chip are
// shown disabled. Ok accepts and Cancel rejects; the operator layer reads the
// fields and stores them.
#include <QDialog>

#include "station/station_view.h"

class QLineEdit;
class QPushButton;

namespace zn417 {

class EfuseFrame : public QDialog {
  public:
    EfuseFrame(QWidget* master, const EfuseDialogFields& fields);

    QLineEdit* mac2Entry = nullptr;
    QLineEdit* swdEntry = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
};

}  // namespace zn417
