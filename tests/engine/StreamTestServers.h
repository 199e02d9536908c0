// Stream servers a test starts on 127.0.0.1: an RTSP server in the test
// process (GStreamer's RTSP server library, H.264 from a test picture, with
// or without a password), an HTTP MJPEG server, and a TCP server that
// accepts and then says nothing or sends garbage. Each can be stopped and
// started again on the same port.
#pragma once

#include "FreePort.h"
#include "SelfSignedCamera.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// RTSP at rtsp://127.0.0.1:<port>/cam: H.264 of a still test picture
// (`pattern`, a videotestsrc pattern number), 640 x 480 at 25 frames per
// second. With a user, only that user and password are let in (401 else).
class RtspTestServer {
public:
    explicit RtspTestServer(std::string user = {}, std::string password = {}, int pattern = 0, int port = 0)
        : m_user(std::move(user)), m_password(std::move(password)), m_pattern(pattern),
          m_port(port > 0 ? port : vq::test::freePort())
    {
        gst_init(nullptr, nullptr);
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
        start();
    }
    ~RtspTestServer()
    {
        stop();
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    RtspTestServer(const RtspTestServer &) = delete;
    RtspTestServer &operator=(const RtspTestServer &) = delete;

    int port() const { return m_port; }
    // The picture of the next start.
    void setPattern(int pattern) { m_pattern = pattern; }
    // The transports offered from the next start (all by default); a client
    // asking for another one is refused ("461 Unsupported transport").
    void setProtocols(GstRTSPLowerTrans protocols) { m_protocols = protocols; }
    // From the next start: RTSP over TLS ("rtsps:") with a self-signed
    // certificate, as many cameras carry.
    void setTls(bool on) { m_tls = on; }
    QString url(const std::string &credentials = {}) const
    {
        const std::string who = credentials.empty() ? std::string() : credentials + "@";
        return QString::fromStdString((m_tls ? "rtsps://" : "rtsp://") + who + "127.0.0.1:" + std::to_string(m_port) + "/cam");
    }
    bool start()
    {
        return call([this] { return startHere(); });
    }
    // Closes the port and every session.
    void stop()
    {
        call([this] {
            stopHere();
            return true;
        });
    }

private:
    template <class F>
    bool call(F f)
    {
        struct Job {
            F f;
            bool result = false;
            bool done = false;
            std::mutex lock;
        } job{std::move(f)};
        g_main_context_invoke(m_context, +[](gpointer p) -> gboolean {
            auto *j = static_cast<Job *>(p);
            const bool r = j->f();
            std::lock_guard guard(j->lock);
            j->result = r;
            j->done = true;
            return G_SOURCE_REMOVE;
        }, &job);
        for (;;) {
            {
                std::lock_guard guard(job.lock);
                if (job.done)
                    return job.result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool startHere()
    {
        if (m_server)
            return true;
        m_server = gst_rtsp_server_new();
        gst_rtsp_server_set_address(m_server, "127.0.0.1");
        gst_rtsp_server_set_service(m_server, std::to_string(m_port).c_str());
        GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
        const std::string launch = "( videotestsrc is-live=true pattern=" + std::to_string(m_pattern)
            + " ! video/x-raw,width=640,height=480,framerate=25/1 ! x264enc tune=zerolatency "
              "speed-preset=ultrafast key-int-max=25 ! rtph264pay name=pay0 pt=96 config-interval=1 )";
        gst_rtsp_media_factory_set_launch(factory, launch.c_str());
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        gst_rtsp_media_factory_set_protocols(factory, m_protocols);
        if (!m_user.empty())
            protect(factory);
        if (m_tls)
            serveTls(factory);
        GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(m_server);
        gst_rtsp_mount_points_add_factory(mounts, "/cam", factory);
        g_object_unref(mounts);
        m_source = gst_rtsp_server_attach(m_server, m_context);
        return m_source != 0;
    }
    void protect(GstRTSPMediaFactory *factory)
    {
        GstRTSPAuth *auth = gst_rtsp_auth_new();
        GstRTSPToken *token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
        gchar *basic = gst_rtsp_auth_make_basic(m_user.c_str(), m_password.c_str());
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(m_server, auth);
        g_object_unref(auth);
        gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    void serveTls(GstRTSPMediaFactory *factory)
    {
        GstRTSPAuth *auth = gst_rtsp_server_get_auth(m_server);
        if (!auth) {
            // With an auth object nobody may watch unless a role allows it:
            // without a user, everybody is a viewer.
            auth = gst_rtsp_auth_new();
            GstRTSPToken *token =
                gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
            gst_rtsp_auth_set_default_token(auth, token);
            gst_rtsp_token_unref(token);
            gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                            TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE,
                                            nullptr);
        }
        GError *error = nullptr;
        GTlsCertificate *certificate = g_tls_certificate_new_from_pem(kSelfSignedCameraPem, -1, &error);
        if (!certificate)
            g_printerr("test certificate: %s\n", error ? error->message : "unreadable");
        g_clear_error(&error);
        gst_rtsp_auth_set_tls_certificate(auth, certificate);
        if (certificate)
            g_object_unref(certificate);
        gst_rtsp_server_set_auth(m_server, auth);
        g_object_unref(auth);
    }
    void stopHere()
    {
        if (!m_server)
            return;
        if (GSource *source = g_main_context_find_source_by_id(m_context, m_source))
            g_source_destroy(source);
        gst_rtsp_server_client_filter(m_server, +[](GstRTSPServer *, GstRTSPClient *client, gpointer) {
            gst_rtsp_client_close(client);
            return GST_RTSP_FILTER_REMOVE;
        }, nullptr);
        g_object_unref(m_server);
        m_server = nullptr;
        m_source = 0;
    }

    std::string m_user;
    std::string m_password;
    std::atomic<int> m_pattern;
    std::atomic<bool> m_tls{false};
    std::atomic<GstRTSPLowerTrans> m_protocols{
        GstRTSPLowerTrans(GST_RTSP_LOWER_TRANS_UDP | GST_RTSP_LOWER_TRANS_UDP_MCAST | GST_RTSP_LOWER_TRANS_TCP)};
    int m_port;
    GMainContext *m_context = nullptr;
    GMainLoop *m_loop = nullptr;
    std::thread m_thread;
    GstRTSPServer *m_server = nullptr;  // the server thread's
    guint m_source = 0;
};

// A listening TCP socket on 127.0.0.1:port with SO_REUSEADDR, or -1.
inline int listenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(std::uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A TCP server on its own thread: each connection is handed to serve(fd,
// running) until it returns or the server stops. stop() closes the port
// and every connection; start() opens the same port again.
class TcpTestServer {
public:
    using Serve = std::function<void(int fd, const std::atomic<bool> &running)>;
    explicit TcpTestServer(Serve serve) : m_serve(std::move(serve)), m_port(vq::test::freePort()) { start(); }
    ~TcpTestServer() { stop(); }
    TcpTestServer(const TcpTestServer &) = delete;
    TcpTestServer &operator=(const TcpTestServer &) = delete;

    int port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    bool start()
    {
        if (m_running)
            return true;
        m_listen = listenOn(m_port);
        if (m_listen < 0)
            return false;
        m_running = true;
        m_accept = std::thread([this] { acceptLoop(); });
        return true;
    }
    void stop()
    {
        if (!m_running)
            return;
        m_running = false;
        ::shutdown(m_listen, SHUT_RDWR);
        m_accept.join();
        ::close(m_listen);
        for (auto &t : m_clients)
            t.join();
        m_clients.clear();
    }

private:
    void acceptLoop()
    {
        while (m_running) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            m_clients.emplace_back([this, fd] {
                m_serve(fd, m_running);
                ::close(fd);
            });
        }
    }

    Serve m_serve;
    int m_port;
    int m_listen = -1;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_connections{0};
    std::thread m_accept;
    std::vector<std::thread> m_clients;
};

// Reads what the client sends until the end of its request head (or a
// second passed); false when the server stops meanwhile.
inline bool readRequestHead(int fd, const std::atomic<bool> &running)
{
    std::string head;
    char buffer[1024];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (running && head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        head.append(buffer, std::size_t(n));
    }
    return running.load();
}

// Reads one request head (up to its empty line) into `head`, keeping what
// follows it in `rest`; false when the client closes or the server stops.
inline bool readRequest(int fd, const std::atomic<bool> &running, std::string &rest, std::string &head)
{
    char buffer[4096];
    for (;;) {
        const auto end = rest.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = rest.substr(0, end + 4);
            rest.erase(0, end + 4);
            return true;
        }
        if (!running)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        rest.append(buffer, std::size_t(n));
    }
}

// The value of a header of a request head ("CSeq"), or empty.
inline std::string headerValue(const std::string &head, const std::string &name)
{
    const std::string key = "\r\n" + name + ":";
    const auto at = head.find(key);
    if (at == std::string::npos)
        return {};
    auto from = at + key.size();
    while (from < head.size() && head[from] == ' ')
        ++from;
    return head.substr(from, head.find("\r\n", from) - from);
}

// Sends all of `data`; false when the peer went away.
inline bool sendAll(int fd, const char *data, std::size_t size, const std::atomic<bool> &running)
{
    while (size > 0 && running) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return size == 0;
}

// An RTSP server written by hand, for descriptions no real server sends:
// OPTIONS is answered, DESCRIBE gets `sdp` as its body, announced with
// `announced` bytes (0: the body's own size; more: the rest never comes),
// and every other request is refused (461 Unsupported Transport).
inline TcpTestServer::Serve handRtspServe(std::string sdp, std::uint64_t announced = 0)
{
    return [sdp = std::move(sdp), announced](int fd, const std::atomic<bool> &running) {
        std::string rest;
        std::string head;
        while (readRequest(fd, running, rest, head)) {
            const std::string cseq = "CSeq: " + headerValue(head, "CSeq") + "\r\n";
            std::string reply;
            if (head.rfind("OPTIONS ", 0) == 0) {
                reply = "RTSP/1.0 200 OK\r\n" + cseq + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
            } else if (head.rfind("DESCRIBE ", 0) == 0) {
                const std::string url = head.substr(9, head.find(' ', 9) - 9);
                reply = "RTSP/1.0 200 OK\r\n" + cseq + "Content-Type: application/sdp\r\nContent-Base: " + url
                    + "/\r\nContent-Length: " + std::to_string(announced ? announced : sdp.size()) + "\r\n\r\n";
                if (!sendAll(fd, reply.data(), reply.size(), running) || !sendAll(fd, sdp.data(), sdp.size(), running))
                    return;
                continue;
            } else {
                reply = "RTSP/1.0 461 Unsupported Transport\r\n" + cseq + "\r\n";
            }
            if (!sendAll(fd, reply.data(), reply.size(), running))
                return;
        }
    };
}

// Passes each connection on to 127.0.0.1:port and back, byte for byte.
inline TcpTestServer::Serve relayServe(int port)
{
    return [port](int fd, const std::atomic<bool> &running) {
        const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(std::uint16_t(port));
        if (::connect(peer, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(peer);
            return;
        }
        char buffer[16384];
        bool open = true;
        while (open && running) {
            pollfd p[2] = {{fd, POLLIN, 0}, {peer, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2 && open; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                open = n > 0 && sendAll(p[1 - i].fd, buffer, std::size_t(n), running);
            }
        }
        ::close(peer);
    };
}

// Holds the connection open without sending a byte.
inline void serveNothing(int, const std::atomic<bool> &running)
{
    while (running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Answers every request with bytes that are no protocol at all.
inline void serveGarbage(int fd, const std::atomic<bool> &running)
{
    std::string junk;
    for (int i = 0; i < 4096; ++i)
        junk.push_back(char((i * 7919) & 0xff));
    while (running && readRequestHead(fd, running))
        if (::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) < 0)
            return;
}

// One JPEG picture of a test pattern, width x height.
inline std::string testJpeg(int width, int height)
{
    gst_init(nullptr, nullptr);
    const std::string launch = "videotestsrc num-buffers=1 pattern=0 ! video/x-raw,width=" + std::to_string(width)
        + ",height=" + std::to_string(height) + " ! jpegenc ! appsink name=out";
    GstElement *pipeline = gst_parse_launch(launch.c_str(), nullptr);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::string jpeg;
    GstSample *sample = nullptr;
    g_signal_emit_by_name(sink, "pull-sample", &sample);  // appsink's action signal
    if (sample) {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            jpeg.assign(reinterpret_cast<const char *>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return jpeg;
}

// An HTTP MJPEG camera: multipart/x-mixed-replace, 25 pictures a second.
inline TcpTestServer::Serve mjpegServe(std::string jpeg)
{
    return [jpeg](int fd, const std::atomic<bool> &running) {
        if (!readRequestHead(fd, running))
            return;
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n";
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0)
            return;
        const std::string part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: "
            + std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
        while (running) {
            if (::send(fd, part.data(), part.size(), MSG_NOSIGNAL) < 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    };
}

} // namespace enginetest
