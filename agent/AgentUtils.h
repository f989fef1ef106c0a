#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QStringList>

// The agent's helpers. The models file, the JSON request lists and the data folders come from the
// client library (readModels, toJsonArrayString, databaseDir, configDir, logDir).

// The whole text is a dotted IPv4 address: four numbers of one to three digits (leading zeros
// allowed), the first three 0 to 255, the last 0 to 254.
bool isIPv4Address(const QString& text);
// The first supported model whose name occurs in makeAndModel (case-sensitive); false for an empty
// model list.
bool isSupportedModel(const QString& makeAndModel);

// The login password of the printers' "defaultUser" account: the empty text, as the print filter
// sends it (the built-in text decodes to nothing under "MD5").
QString defaultUserPassword();

// The agent's data folder (AppDataLocation + "/Ozmira/Marlowen/"), made open to every user when it
// is new; empty when it cannot be made.
QString agentAppDataDir();
// The spool folder under the program's folder, made open to every user when it is new; empty when
// it cannot be made.
QString printerDataSpoolDir();

// Removes each named file from folder, trying a file up to attempts times, pauseMs apart.
void deleteFiles(const QString& folder, const QStringList& fileNames, int attempts = 10, int pauseMs = 2000);
// False for an empty or missing path and when the removal failed; true once it is gone.
bool removePath(const QString& path);
// Removes the ".Cancelled", ".Completed" and ".Failed" markers of ended jobs from folder.
void removeFinishedJobFiles(const QString& folder);
// Cancels the jobs spooled in folder (ending in "/") that have their ticket, when it holds two files
// or more: each job file and ticket goes, and a ".Cancelled" marker is left in the parent folder.
void cancelSpooledJobs(const QString& folder);
// Waits, pauseMs apart, until the file stops growing: true once it keeps its size, false when it
// cannot be opened or shrinks.
bool waitFileStable(const QString& path, int pauseMs = 1000);
// waitFileStable, then whether the file ends with PJL's universal exit command "%-12345X".
bool isCompletePjlJob(const QString& path, int pauseMs = 1000);

// The pass phrase of the client certificate bundle: "client_certificate_passphrase" in the shared
// client settings file (empty when not set).
QString clientCertificatePassphrase();
enum class CertificateResult { Imported, Missing, NotImported };
// Reads the PKCS#12 bundle at path with the pass phrase into an SSL configuration that verifies
// its peer and presents the bundle's certificate and key.
CertificateResult loadClientCertificate(const QString& path, const QString& passphrase,
                                        QSslConfiguration& configuration);
// "/client.p12" beside the program, installed as the web client's SSL configuration; a missing
// or unusable bundle is shown to the user and ends the program with status 1.
void importClientCertificate();

// One echo request to host through ping (no shell); whether a reply came.
bool pingHost(const QString& host);
// The IPv4 addresses of the interfaces that are up, running and not loopback.
QStringList localIpv4Addresses();
// The same, each followed by "/" and its interface's hardware address.
QStringList localIpv4AddressesWithMac();
// The user running the agent.
QString getCurrentUserName();
// Whether the user belongs to the group "lpadmin" (primary or supplementary).
bool isLpadminMember(const QString& user);
