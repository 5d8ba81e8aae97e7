#pragma once
// A read-only drop-down list of ports that reads the list again each time it drops
// down, so an adapter plugged in later appears. Each entry shows what its port is
// ("COM7 · CH340 · USB 1-2.3"); the name is what is chosen.
#include <QComboBox>
#include <functional>
#include <string>
#include <vector>

#include "station/station_view.h"

namespace zn417 {

class PortComboBox : public QComboBox {
  public:
    using Lister = std::function<std::vector<PortEntry>()>;

    PortComboBox(Lister lister, QWidget* parent = nullptr);

    // Reads the list again; the chosen name stays chosen while it is listed.
    void refresh();
    // The device name of the chosen entry ("" for none), and the entry of a name (-1).
    QString chosenPort() const;
    int findPort(const QString& name) const;
    void showPopup() override;

  private:
    Lister lister_;
};

}  // namespace zn417
