#pragma once

#include "ui/packagemanagerpage.h"

namespace Vantle {

// The maintenance wizard's way back to its start: entering it closes the
// wizard when the core needs a hard restart, else asks for a new pass from
// the introduction page.
class RestartPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(RestartPage)

public:
    explicit RestartPage(PackageManagerCore *core);
    ~RestartPage() override;

    int nextId() const override;

Q_SIGNALS:
    // Queued, so that the wizard has finished its page change first.
    void restart();

protected:
    void entering() override;
    void leaving() override;
};

} // namespace Vantle
