#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// One access strategy: who may use the printer (white list) and who may not (black list); entries
// of one field are separated by ";".
struct StrategyRecord {
    QString type;
    QString authType;
    QString whiteListUser;
    QString whiteListIP;
    QString whiteListIPMAC;
    QString whiteListCard;
    QString blackListUser;
    QString blackListIP;
    QString blackListIPMAC;
    QString blackListCard;
};

class StrategyPair {
public:
    QString first() const { return first_; }
    void setFirst(const QString& value) { first_ = value; }
    QString second() const { return second_; }
    void setSecond(const QString& value) { second_ = value; }

private:
    QString first_;
    QString second_;
};

// Writes the strategy XML document of an IP white list.
class StrategyDomain : public QObject {
    Q_OBJECT

public:
    StrategyDomain() = default;
    ~StrategyDomain() override = default;

    // The "Strategies" document permitting exactly these addresses.
    static QString toXml(const QStringList& addresses);
};
