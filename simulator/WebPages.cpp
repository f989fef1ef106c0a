/*
 * Runs up to two embedded web servers, plain and TLS, with the same pages and one listening thread
 * each. start binds the configured ports first and only then starts threads, so a port failure
 * reaches the caller as an exception. Requests pass the stall check before their page is chosen.
 * stop sets the flag shared with stalled requests, wakes them, and then ends the servers and joins
 * the threads, in that order.
 */
#include "WebPages.h"

#include "Diagnostics.h"
#include "ListenError.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

// The status list text of a printer in its normal state: one code, 10000.
const char* const kStatusPage = "1,0,10000";
// Longer stalls are cut to this, so that a forgotten parameter cannot hold a test for ever.
constexpr long kLongestStallMs = 120000;

// These deleters let unique_ptr own OpenSSL objects, so that a failed check further on frees what
// was made before it.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("web pages: cannot make the certificate: ") + what);
    }
}

// A P-256 key and a certificate signed by itself for the address, valid from an hour ago for 30
// days, with the address as its subject name and as an IP or DNS alternative name.
std::pair<Key, Certificate> makeSelfSigned(const std::string& address) {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    Certificate certificate(X509_new());
    check(certificate != nullptr, "certificate");
    X509* cert = certificate.get();
    // Versions count from zero, so 2 means X.509 v3, which extensions such as the alternative name
    // need.
    check(X509_set_version(cert, 2) == 1, "version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // A serial number must be positive, and DER integers are signed. Clearing the top bit, as 0xF3
    // to 0x73, keeps it within 16 bytes without a leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    // The value is copied into the certificate's own serial field, so the big number still has to
    // be freed here.
    check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr, "serial");
    BN_free(number);
    // Starting an hour back lets a client whose clock runs a little slow accept the certificate at
    // once.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("printer-sim"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(address.c_str()), -1, -1, 0);
    // Copies the name, so it has to follow the entries above. An issuer equal to the subject is
    // what marks the certificate as self-signed.
    check(X509_set_issuer_name(cert, name) == 1, "issuer");
    check(X509_set_pubkey(cert, key.get()) == 1, "public key");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const bool isIp = address.find_first_not_of("0123456789.") == std::string::npos;
    const std::string altName = (isIp ? "IP:" : "DNS:") + address;
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, altName.c_str()));
    check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1, "alternative name");
    // Has to come last, because the signature covers the fields set above. Success is the
    // signature's length, hence the test for more than zero.
    check(X509_sign(cert, key.get(), EVP_sha256()) > 0, "signature");
    return {std::move(key), std::move(certificate)};
}

// Writes beside the target and renames, so a reader finds the old file or the whole new one. Only
// the certificate is written; the private key stays in memory.
void writeCertificate(X509* certificate, const std::string& path) {
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        throw std::runtime_error("web pages: cannot write " + path);
    }
    const bool ok = PEM_write_X509(file, certificate) == 1;
    std::fclose(file);
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("web pages: cannot write " + path);
    }
}

} // namespace

WebPages::WebPages(const Config& config) : config_(config) {}

WebPages::~WebPages() {
    stop();
}

void WebPages::stallFor(long milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers false wake-ups and a stop that came before the wait. A request for
    // 300000 ms waits at most 120000.
    stopped_.wait_for(lock, std::chrono::milliseconds(std::min(milliseconds, kLongestStallMs)),
                      [this] { return stopping_; });
}

void WebPages::addPages(httplib::Server& server) {
    // Every page first honours a requested stall.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        if (request.has_param("stall")) {
            long milliseconds = 0;
            try {
                // stol reads the leading number, so "250ms" stalls for 250. Text without a number
                // or a value out of range throws, and the request is then answered without delay.
                milliseconds = std::stol(request.get_param_value("stall"));
            } catch (const std::exception&) {
                milliseconds = 0;
            }
            if (milliseconds > 0) {
                stallFor(milliseconds);
            }
        }
        // Unhandled passes the request on to the page routes; the stall only delays it.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/qmv/printerstatus.php", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kStatusPage, "text/plain");
    });
    // The other pages take what a client posts; they answer with it, so that a client can see
    // what arrived.
    server.Post(R"(/qmv/[A-Za-z]+\.php)", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.body, "application/octet-stream");
    });
}

void WebPages::start() {
    {
        // Clears the flag of an earlier stop; otherwise stalls would end at once after a restart.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    if (config_.httpPort > 0) {
        servers_.push_back(std::make_unique<httplib::Server>());
        addPages(*servers_.back());
        if (!servers_.back()->bind_to_port(config_.address, config_.httpPort)) {
            servers_.clear();
            throw ListenError("web pages: cannot listen on " + config_.address + " port " +
                                     std::to_string(config_.httpPort));
        }
    }
    if (config_.httpsPort > 0) {
        auto [key, certificate] = makeSelfSigned(config_.address);
        if (!config_.certificatePath.empty()) {
            // Written before the port is bound, so the file is in place by the time a client can
            // connect.
            writeCertificate(certificate.get(), config_.certificatePath);
        }
        auto server = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
        if (!server->is_valid()) {
            servers_.clear();
            throw std::runtime_error("web pages: the TLS context cannot be made");
        }
        addPages(*server);
        if (!server->bind_to_port(config_.address, config_.httpsPort)) {
            // Also drops the HTTP server bound above, which gives its port back.
            servers_.clear();
            throw ListenError("web pages: cannot listen on " + config_.address + " port " +
                                     std::to_string(config_.httpsPort));
        }
        servers_.push_back(std::move(server));
    }
    for (auto& server : servers_) {
        // The server lives on the heap and stop joins the threads before clearing the list, so
        // this pointer outlasts its thread.
        httplib::Server* serving = server.get();
        threads_.emplace_back([serving] { serving->listen_after_bind(); });
        // A stop before the loop runs would be lost; callers may stop right after start.
        while (!serving->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!servers_.empty()) {
        std::string ports;
        if (config_.httpPort > 0) {
            ports += " http " + std::to_string(config_.httpPort);
        }
        if (config_.httpsPort > 0) {
            ports += " https " + std::to_string(config_.httpsPort);
        }
        Diagnostics::line("web pages on " + config_.address + ports);
    }
}

void WebPages::stop() {
    {
        // Set under the mutex so that a stall between testing the flag and going to sleep cannot
        // miss the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    for (auto& server : servers_) {
        server->stop();
    }
    // Joining waits for requests under way, so stalls must have been woken first; otherwise this
    // could take up to two minutes.
    for (auto& thread : threads_) {
        thread.join();
    }
    // With both lists empty a second stop does nothing, which the destructor relies on after an
    // explicit one.
    threads_.clear();
    servers_.clear();
}
