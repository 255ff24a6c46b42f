#pragma once

#include <QObject>
#include <QString>

namespace Vantle {

// A source of progress: a percentage and a status text.
class Observer : public QObject
{
    Q_OBJECT

public:
    Observer() = default;
    ~Observer() override = default;

    virtual int progressValue() const = 0;
    virtual QString progressText() const = 0;
};

} // namespace Vantle
