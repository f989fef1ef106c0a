/*
 * Checks the agent's free helper functions by running them on real files, a real openssl program
 * and the host's own accounts and addresses. Tests that touch the disk work in a TemporaryFolder
 * of their own: they lay out files with writeFile, call the helper and look at what is left. What
 * they share is process-wide, namely the list of supported models, the environment and the one
 * QCoreApplication, so a test that depends on one of these sets it up first.
 */
#include "AgentUtils.h"
#include "AgentTestSupport.h"
#include "SimulatorProcess.h"
#include "SupportedModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslKey>
#include <QStandardPaths>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace {

QString qpath(const std::string& path) {
    return QString::fromStdString(path);
}

// ASSERT_TRUE leaves only this helper, not the test that called it: after a failed open the test
// goes on with the failure recorded. The bytes reach the disk when the QFile is destroyed on
// return, so a function called next reads the whole content.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(AgentUtilsTest, Ipv4AddressTexts) {
    // A last part of 255 is refused although it is a valid number, while 256 fails as out of range
    // and leading zeros pass. The text with colons has the form of a USB printer's key, which must
    // not be taken for an address. The trailing line break catches a pattern whose end anchor also
    // matches before a final newline.
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.254", true}, {"10.0.0.1", true}, {"001.02.3.4", true}, {"192.168.1.255", false},
        {"256.1.1.1", false},    {"1.2.3", false},   {"1.2.3.4.5", false}, {"1.2.3.4 ", false},
        {"3c1a:0503:S1", false}, {"", false},        {"1.2.3.4\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isIPv4Address(QString::fromLatin1(c.first)), c.second) << c.first;
    }
}

TEST(AgentUtilsTest, SupportedModelsAndTheDefaultPassword) {
    // The list is process-wide and may hold models from an earlier test, so it is emptied before
    // the answer without a list is checked.
    clearSupportedModels();
    EXPECT_FALSE(isSupportedModel(QStringLiteral("Ozmira TX4460dn"))) << "no model list";
    useTestModels();
    // A model is supported when a listed name occurs in its text: "TX4460dn" is found inside
    // "Ozmira TX4460dn". Case counts, so the lower-case spelling below is refused.
    EXPECT_TRUE(isSupportedModel(QStringLiteral("Ozmira TX4460dn")));
    EXPECT_TRUE(isSupportedModel(QStringLiteral("TX2000n")));
    EXPECT_FALSE(isSupportedModel(QStringLiteral("ozmira tx4460dn")));
    EXPECT_FALSE(isSupportedModel(QStringLiteral("Acme 1000")));
    // An entry without a name, as a list filled by other means may hold, supports nothing.
    SupportedModel nameless;
    nameless.setVid(QStringLiteral("3c1a"));
    nameless.setPid(QStringLiteral("0599"));
    addSupportedModel(nameless);
    // Every text contains the empty string, so a plain search for the entry's name would make
    // "Acme 1000" supported. The empty model text must not match the empty name either.
    EXPECT_FALSE(isSupportedModel(QStringLiteral("Acme 1000")));
    EXPECT_FALSE(isSupportedModel(QString()));
    EXPECT_TRUE(defaultUserPassword().isEmpty());
}

TEST(AgentUtilsTest, RemovePathReportsWhatHappened) {
    TemporaryFolder folder;
    const QString file = qpath(folder.path()) + QStringLiteral("/a.txt");
    const QString tree = qpath(folder.path()) + QStringLiteral("/tree");
    writeFile(file, "x");
    QDir().mkpath(tree + QStringLiteral("/inner"));
    writeFile(tree + QStringLiteral("/inner/b.txt"), "y");
    // QDir reads an empty path as the current directory, so an empty argument has to be refused
    // before a recursive removal starts.
    EXPECT_FALSE(removePath(QString()));
    EXPECT_FALSE(removePath(qpath(folder.path()) + QStringLiteral("/missing")));
    EXPECT_TRUE(removePath(file));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(removePath(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));

    // A file that exists and that no one may remove: the failure is reported.
    EXPECT_FALSE(removePath(QStringLiteral("/proc/self/status")));
    // Root may remove entries whatever the folder's mode, so this case can fail as expected only
    // for another user.
    if (::geteuid() != 0) {
        // A folder whose entries cannot be removed: the removal fails and says so.
        const QString locked = qpath(folder.path()) + QStringLiteral("/locked");
        QDir().mkpath(locked);
        writeFile(locked + QStringLiteral("/c.txt"), "z");
        ::chmod(QFile::encodeName(locked).constData(), 0500);
        // Removing a file needs write permission on its folder, not on the file itself; mode 0500
        // takes that away. The mode goes back to 0700 afterwards so that the folder can be emptied
        // again.
        EXPECT_FALSE(removePath(locked + QStringLiteral("/c.txt")));
        ::chmod(QFile::encodeName(locked).constData(), 0700);
    }
}

TEST(AgentUtilsTest, TheSpoolFolderIsBesideTheProgramOnEveryCall) {
    // applicationDirPath() needs an application object to give the program's folder.
    ensureApplication();
    const QString folder = printerDataSpoolDir();
    // The path keeps its ".." and its closing slash. The slash matters to code that appends a file
    // name directly, as the next test does with its own spool folder.
    EXPECT_EQ(folder, QCoreApplication::applicationDirPath() + QStringLiteral("/../data/printerdata/spool/"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // The second call finds the folder already there and must still give the same path.
    EXPECT_EQ(printerDataSpoolDir(), folder);
}

TEST(AgentUtilsTest, SpooledJobsAreCancelledOnlyWithTheirTickets) {
    TemporaryFolder folder;
    const QString spool = qpath(folder.path()) + QStringLiteral("/spool/");
    QDir().mkpath(spool);
    writeFile(spool + QStringLiteral("job1.pcl"), "data");
    // At this point job1.pcl has no ticket, the file of the same name with ".xml" added, so it may
    // still be on its way in.
    cancelSpooledJobs(spool);
    EXPECT_TRUE(QFileInfo::exists(spool + QStringLiteral("job1.pcl"))) << "a single file is left alone";

    writeFile(spool + QStringLiteral("job1.pcl.xml"), "<job/>");
    writeFile(spool + QStringLiteral("job2.pcl"), "data");
    writeFile(qpath(folder.path()) + QStringLiteral("/old.Completed"), "");
    // Now job1.pcl and job1.pcl.xml form a pair and both go, while job2.pcl still has no ticket.
    // The marker lands in the parent of the spool folder under the job's name without ".pcl", and
    // the old ".Completed" marker there is cleared.
    cancelSpooledJobs(spool);
    EXPECT_FALSE(QFileInfo::exists(spool + QStringLiteral("job1.pcl")));
    EXPECT_FALSE(QFileInfo::exists(spool + QStringLiteral("job1.pcl.xml")));
    EXPECT_TRUE(QFileInfo::exists(spool + QStringLiteral("job2.pcl"))) << "no ticket, no cancel";
    EXPECT_FALSE(QFileInfo::exists(qpath(folder.path()) + QStringLiteral("/old.Completed")));
    QFile marker(qpath(folder.path()) + QStringLiteral("/job1.Cancelled"));
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), QByteArray("Cancelled"));

    // Anyone may write beside the spool folder: a link at a marker's name is not written through.
    const QString target = qpath(folder.path()) + QStringLiteral("/elsewhere");
    writeFile(target, "keep");
    ASSERT_TRUE(QFile::link(target, qpath(folder.path()) + QStringLiteral("/job3.Cancelled")));
    writeFile(spool + QStringLiteral("job3.pcl"), "data");
    writeFile(spool + QStringLiteral("job3.pcl.xml"), "<job/>");
    // The job itself is still cancelled, only the marker may not follow the link: writing through
    // it would replace "keep" in the target with the marker's text.
    cancelSpooledJobs(spool);
    EXPECT_FALSE(QFileInfo::exists(spool + QStringLiteral("job3.pcl")));
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));

    // One name in the list does not exist; the call must still return with the existing file gone.
    deleteFiles(spool, {QStringLiteral("job2.pcl"), QStringLiteral("missing.pcl")}, 2, 1);
    EXPECT_FALSE(QFileInfo::exists(spool + QStringLiteral("job2.pcl")));
}

TEST(AgentUtilsTest, APjlJobIsCompleteOnceItStopsGrowingWithItsExitCommand) {
    TemporaryFolder folder;
    const QString job = qpath(folder.path()) + QStringLiteral("/job.pcl");
    writeFile(job, "@PJL JOB\r\nbody");
    // The file grows from 14 to 27 bytes about 30 ms after the thread starts. Its first content
    // has the PJL head but no exit command, so an answer based on that state alone would be false.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The temporary stream closes at the end of the statement, which writes the bytes out at
        // once. The hex escape ends at the percent sign, as that is no hex digit.
        std::ofstream(job.toStdString(), std::ios::app) << "more\x1b%-12345X";
    });
    EXPECT_TRUE(isCompletePjlJob(job, 100));
    writer.join();

    const QString open = qpath(folder.path()) + QStringLiteral("/open.pcl");
    writeFile(open, "@PJL JOB\r\nbody");
    // This file is stable too, but it lacks the exit command at its end: standing still is not
    // enough.
    EXPECT_FALSE(isCompletePjlJob(open, 10));
    EXPECT_FALSE(waitFileStable(qpath(folder.path()) + QStringLiteral("/none"), 10));
    writeFile(qpath(folder.path()) + QStringLiteral("/empty"), "");
    // A size that stays at 0 counts as stable, unlike a file that does not exist.
    EXPECT_TRUE(waitFileStable(qpath(folder.path()) + QStringLiteral("/empty"), 10));

    // The spool folder is open to everyone: a pipe is not waited on, a link is not followed.
    const QString pipe = qpath(folder.path()) + QStringLiteral("/pipe.pcl");
    // Opening a pipe for reading blocks until someone opens it for writing, and nobody does here,
    // so its type has to be found out without a plain open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
    EXPECT_FALSE(waitFileStable(pipe, 10));
    EXPECT_FALSE(isCompletePjlJob(pipe, 10));
    const QString link = qpath(folder.path()) + QStringLiteral("/link.pcl");
    // The link leads to the job found complete above, so only its being a link can make the answer
    // false.
    ASSERT_TRUE(QFile::link(job, link));
    EXPECT_FALSE(isCompletePjlJob(link, 10));
}

TEST(AgentUtilsTest, TheClientCertificateOpensWithThePassPhraseOfTheSettings) {
    TemporaryFolder folder;
    const QString dir = qpath(folder.path());
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=agent"), QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"),
                   QStringLiteral("-out"), dir + QStringLiteral("/cert.pem")});
    // False also when openssl cannot be started. The exit code of this first run is not looked at,
    // but without its key and certificate the export below fails and is caught there.
    ASSERT_TRUE(openssl.waitForFinished(30000));
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"),
                   dir + QStringLiteral("/key.pem"), QStringLiteral("-in"), dir + QStringLiteral("/cert.pem"),
                   QStringLiteral("-passout"), QStringLiteral("pass:Phrase-1234"), QStringLiteral("-out"),
                   dir + QStringLiteral("/client.p12")});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

    writeFile(dir + QStringLiteral("/client.conf"), "client_certificate_passphrase=Phrase-1234\n");
    qputenv("QV_CLIENT_CONF", (dir + QStringLiteral("/client.conf")).toLocal8Bit());
    EXPECT_EQ(clientCertificatePassphrase(), QStringLiteral("Phrase-1234"));
    // The variable belongs to the whole process; left set, it would send later readers of the
    // settings to this test's file.
    qunsetenv("QV_CLIENT_CONF");

    QSslConfiguration configuration;
    EXPECT_EQ(loadClientCertificate(dir + QStringLiteral("/client.p12"), QStringLiteral("Phrase-1234"),
                                    configuration),
              CertificateResult::Imported);
    // A fresh QSslConfiguration has AutoVerifyPeer, so VerifyPeer shows that loading the
    // certificate set the mode.
    EXPECT_EQ(configuration.peerVerifyMode(), QSslSocket::VerifyPeer);
    EXPECT_FALSE(configuration.localCertificate().isNull());
    EXPECT_FALSE(configuration.privateKey().isNull());
    // A file that will not open with the phrase and a file that is not there give different
    // results, so a caller can tell them apart.
    EXPECT_EQ(
        loadClientCertificate(dir + QStringLiteral("/client.p12"), QStringLiteral("wrong"), configuration),
        CertificateResult::NotImported);
    EXPECT_EQ(loadClientCertificate(dir + QStringLiteral("/none.p12"), QString(), configuration),
              CertificateResult::Missing);
}

TEST(AgentUtilsTest, HostAndAccountHelpersTakeNoTextAsCommand) {
    EXPECT_FALSE(pingHost(QStringLiteral("-c 5 127.0.0.1"))) << "an option is no host";
    EXPECT_FALSE(pingHost(QStringLiteral("127.0.0.1; touch /tmp/qv-agent-injected")));
    // If a shell had read the text above, the part after the semicolon would have created this
    // file.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/qv-agent-injected")));
    EXPECT_FALSE(isLpadminMember(QStringLiteral("no-such-user-qv")));
    EXPECT_FALSE(isLpadminMember(QStringLiteral("root; id")));
    EXPECT_FALSE(getCurrentUserName().isEmpty());
    // An empty list passes this loop and the next, so a host without a network address does not
    // fail the test.
    for (const QString& address : localIpv4Addresses()) {
        EXPECT_FALSE(address.startsWith(QLatin1String("127."))) << address.toStdString();
    }
    for (const QString& entry : localIpv4AddressesWithMac()) {
        EXPECT_TRUE(entry.contains(QLatin1Char('/'))) << entry.toStdString();
    }
}

} // namespace
