#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The device identity rules of config.json in the program folder: the series, the provider and
// model tables that identity codes map into, the allowed MAC prefixes and pattern, the network
// settings given to a printer and the folder of per-model packages. A file that cannot be read or
// parsed leaves every rule empty.
class ReadConfig {
public:
    // An empty path means config.json in the program folder.
    explicit ReadConfig(const QString& path = QString());
    virtual ~ReadConfig() = default;

    QMap<QString, QString> providers() const { return providers_; }
    QMap<QString, QString> models() const { return models_; }
    QStringList macKeys() const { return macKeys_; }
    QString ipAdress() const { return ipAdress_; }
    QString mask() const { return mask_; }
    QString gateWay() const { return gateWay_; }
    QString pkgPath() const { return pkgPath_; }
    QString uidKey() const { return uidKey_; }
    QString macRegExp() const { return macRegExp_; }
    // Upper case.
    QString series() const { return series_; }

    void setUidKey(const QString& key) { uidKey_ = key; }
    void setMacRegExp(const QString& pattern) { macRegExp_ = pattern; }
    void setMacKeys(const QStringList& keys) { macKeys_ = keys; }

private:
    QString path_;
    QMap<QString, QString> providers_;
    QMap<QString, QString> models_;
    QStringList macKeys_;
    QString ipAdress_;
    QString mask_;
    QString gateWay_;
    QString pkgPath_;
    QString uidKey_;
    QString macRegExp_;
    QString series_;
};

// What an identity code derives to. result: 0 when the rules are satisfied, 27 no package file for
// the model, 28 more than one, 32 unknown provider part, 33 unknown model part, 34 wrong prefix.
struct DeviceConfig {
    QString provider;
    QString model;
    QString ipAddress;
    QString mask;
    QString gateway;
    QString reserved; // left empty by the rules
    QString packagePath;
    int result = 0;
};

class GetDeviceConfig {
public:
    virtual ~GetDeviceConfig() = default;
    // Reads config.json anew at each call.
    virtual DeviceConfig getDeviceConfig(const QString& code) = 0;
};

// The TV series: one provider and model, whatever the code.
class TVGetDeviceConfig : public GetDeviceConfig {
public:
    DeviceConfig getDeviceConfig(const QString& code) override;
};

// The other series: the code's prefix, provider part (characters 3 to 6) and model part
// (characters 11 and 12), as far as the code is long.
class TXGetDeviceConfig : public GetDeviceConfig {
public:
    DeviceConfig getDeviceConfig(const QString& code) override;
};

// The one package file of a model in folder (relative to the program folder): 0 with its path
// (folder + name, relative to the program folder), 27 when none matches, 28 when several do.
int findPackageFile(const QString& folder, const QString& pattern, QString& path);

// A link to the printer other than the controller's; nothing makes one.
class CommunicateAdaptor {
public:
    virtual ~CommunicateAdaptor() = default;
    virtual int open() = 0;
    virtual int close() = 0;
};
