#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// One shared folder the printer can send scans to.
class ScanFolderConfig {
public:
    QString name() const { return name_; }
    void setName(const QString& value) { name_ = value; }
    QString displayName() const { return displayName_; }
    void setDisplayName(const QString& value) { displayName_ = value; }
    QString pathName() const { return pathName_; }
    void setPathName(const QString& value) { pathName_ = value; }
    // "smb" or "ftp".
    QString type() const { return type_; }
    void setType(const QString& value) { type_ = value; }
    QString address() const { return address_; }
    void setAddress(const QString& value) { address_ = value; }
    QString loginName() const { return loginName_; }
    void setLoginName(const QString& value) { loginName_ = value; }
    QString loginPassword() const { return loginPassword_; }
    void setLoginPassword(const QString& value) { loginPassword_ = value; }
    bool isActive() const { return active_; }
    void setActive(bool value) { active_ = value; }
    int port() const { return port_; }
    void setPort(int value) {
        port_ = value;
        unreadableKeys_.removeAll(QStringLiteral("port"));
    }
    int dataPortMax() const { return dataPortMax_; }
    void setDataPortMax(int value) {
        dataPortMax_ = value;
        unreadableKeys_.removeAll(QStringLiteral("dataPortMax"));
    }
    int dataPortMin() const { return dataPortMin_; }
    void setDataPortMin(int value) {
        dataPortMin_ = value;
        unreadableKeys_.removeAll(QStringLiteral("dataPortMin"));
    }

    // The folder object of the "scanFolder" table: all ten keys, the port as a decimal text.
    QJsonObject toTableObject() const;
    // The reverse; wrongly typed or missing members keep the defaults. The ports are read as the
    // printer sends them, a JSON number or a decimal text; a port that is neither is noted.
    static ScanFolderConfig fromTableObject(const QJsonObject& object);
    // Why the folder cannot go to the printer as it stands (its host or a port outside its form,
    // or a port the printer sent that held no number), or empty.
    QString problem() const;
    // What the printer's connection test of a folder takes.
    QJsonObject toConnectionTest() const;

private:
    QString name_;
    QString displayName_;
    QString pathName_;
    QString type_;
    QString address_;
    QString loginName_;
    QString loginPassword_;
    bool active_ = false;
    int port_ = 0;
    int dataPortMax_ = 0;
    int dataPortMin_ = 0;
    QStringList unreadableKeys_;
};

// The scan folder page's copy of the printer's folder list: looked up by name, listed in the
// order the folders were added.
class ShareFolderConfigList {
public:
    QList<ScanFolderConfig> folders() const { return ordered_; }
    bool contains(const QString& name) const { return index_.contains(name); }
    ScanFolderConfig folder(const QString& name) const { return index_.value(name); }
    void add(const ScanFolderConfig& config);
    bool update(const ScanFolderConfig& config);
    // Makes config the one active folder; every other folder becomes inactive.
    bool activate(const ScanFolderConfig& config);
    bool remove(const QString& name);
    void clear();

    // Adds the folders of a "scanFolder" table text; a text that is not JSON adds none.
    void addFromTable(const QByteArray& tableData);

private:
    QMap<QString, ScanFolderConfig> index_;
    QList<ScanFolderConfig> ordered_;
};

// The "scanFolder" table envelope with one folder, compact: policy "append", "cover" or "delete".
QByteArray scanFolderTableData(const ScanFolderConfig& config, const QString& updatePolicy);

// A "scanFolder" table text for the debug log, every "loginPassword" replaced by "******".
QString scanFolderTableForLog(const QByteArray& tableData);

// The outcome of a folder's connection test as the administrator reads it: the name in quotes.
QString connectionTestText(const QString& name, bool reached);
