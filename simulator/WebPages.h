#ifndef PRINTERSIM_WEBPAGES_H
#define PRINTERSIM_WEBPAGES_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// The printer's small web service: its /qmv/ pages over HTTP and over HTTPS with a self-signed
// certificate made at start. Any page waits the milliseconds of a "stall" query parameter before
// it answers, so that clients' reply time-outs can be tried.
class WebPages {
public:
    struct Config {
        std::string address = "127.0.0.1";
        int httpPort = 0;  // 0: no HTTP pages
        int httpsPort = 0; // 0: no HTTPS pages
        // Where the HTTPS certificate is written (PEM), so that a client can be told to trust it;
        // empty: not written.
        std::string certificatePath;
    };

    explicit WebPages(const Config& config);
    ~WebPages();
    WebPages(const WebPages&) = delete;
    WebPages& operator=(const WebPages&) = delete;

    // Binds every configured port, then serves; throws ListenError when a port cannot be had,
    // std::runtime_error when the certificate cannot be made (and serves nothing either way).
    void start();
    // Ends stalls, stops serving and joins the threads.
    void stop();

private:
    void addPages(httplib::Server& server);
    void stallFor(long milliseconds);

    Config config_;
    std::vector<std::unique_ptr<httplib::Server>> servers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};

#endif
