/*
 * Uploads picture files to an FTP server and lists folders there through libcurl, running one easy
 * handle inside a multi handle so that another thread can stop any transfer. setServer stores the
 * server under a lock. ensureConnected copies it into the session, sets the handle's options and
 * logs in. enterFolder, uploadFiles and listFolder then each reset options on that same handle and
 * run it through perform. Uploads go to a temporary name and are renamed afterwards; when a server
 * refuses renames, the core deletes first or stores directly, and that mode lasts until
 * disconnect. abort shuts down the sockets the open/close callbacks recorded, and clearAbort must
 * run before later calls can succeed.
 */
#include "TIndyFTPCore.h"

#include "FtpLog.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

Q_LOGGING_CATEGORY(lcFtp, "quorvel.ftp")

namespace quorvel {

namespace {

// libcurl's global setup must run once per process before any handle exists; call_once keeps
// cameras constructed on different threads from running it twice.
void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistFree {
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// FTP commands as libcurl's list; false when memory ran out.
bool commandList(const QStringList &commands, SlistPtr &list)
{
    // curl_slist_append returns the list head, which is the same pointer after the first append.
    // The owner is released and re-set so the list is never freed mid-append and is still owned at
    // the end. On failure the list built so far stays owned and is freed by the caller's SlistPtr.
    // No commands leave a null list, which libcurl takes as no post-transfer commands.
    for (const QString &command : commands) {
        curl_slist *head = curl_slist_append(list.get(), command.toUtf8().constData());
        if (!head)
            return false;
        (void)list.release();  // the same list, now one longer
        // Takes ownership of the head again, whether it is new (first append) or unchanged.
        list.reset(head);
    }
    return true;
}

// The picture's bytes, handed to libcurl in pieces.
struct UploadSource {
    // Must outlive the transfer; store points it at bytes held by its caller for the whole
    // perform.
    const QByteArray *bytes;
    // How many bytes were already handed to libcurl.
    qsizetype offset = 0;
};

// Hands out at most size*count bytes from the offset and returns 0 once everything is sent, which
// libcurl takes as the end of the upload. Example: 100000 bytes read through a 16384-byte buffer
// come out as six full pieces, then 1696, then 0.
std::size_t readSource(char *buffer, std::size_t size, std::size_t count, void *userData)
{
    auto *source = static_cast<UploadSource *>(userData);
    const qsizetype left = source->bytes->size() - source->offset;
    const qsizetype n = std::min<qsizetype>(left, qsizetype(size * count));
    std::memcpy(buffer, source->bytes->constData() + source->offset, std::size_t(n));
    source->offset += n;
    return std::size_t(n);
}

// Host texts that would change the meaning of the address are refused.
bool usableHost(const QString &host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        if (c.isSpace() || c == u'/' || c == u'@' || c == u'?' || c == u'#' || c == u'\\')
            return false;
    }
    return true;
}

// A path text as URL path segments; "/" separates levels and a leading "/"
// makes the path absolute on the server.
QString encodePath(const QString &path)
{
    // Each segment is percent-encoded so spaces and '%' in names keep the URL intact. Only an
    // empty first segment, as in a path starting with "/", becomes "%2F". Example: "/pics/cam 1"
    // splits into "", "pics" and "cam 1" and gives "%2F/pics/cam%201". "" gives "".
    QString out;
    const QStringList parts = path.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += u'/';
        if (i == 0 && parts.at(0).isEmpty() && parts.size() > 1) {
            out += QStringLiteral("%2F");
            continue;
        }
        out += QString::fromLatin1(QUrl::toPercentEncoding(parts.at(i)));
    }
    return out;
}

// Failures after which the control connection is still good: only the
// file in hand is affected.
bool fileLevelFailure(CURLcode code)
{
    // uploadFile uses this to choose between Refused and ConnectionLost; uploadFiles keeps going
    // after Refused but stops after ConnectionLost.
    switch (code) {
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_EXISTS:
        return true;
    default:
        return false;
    }
}

// A listing reply collected up to a bound.
struct ListingSink {
    QByteArray *bytes;
    const std::atomic<bool> *abort;
    // Set once the listing grew past kMaxListingBytes; listFolder then reports the listing as cut
    // rather than as a failure.
    bool cut = false;
};

std::size_t collectListing(char *data, std::size_t size, std::size_t count, void *userData)
{
    auto *sink = static_cast<ListingSink *>(userData);
    const qsizetype n = qsizetype(size * count);
    // Returning 0 makes libcurl end the transfer with a write error; perform then reports it, and
    // listFolder sees m_abort.
    if (sink->abort->load())
        return 0;
    // Example: with 100 bytes of room left and a 300-byte piece arriving, 100 bytes are kept and
    // cut is set.
    const qsizetype room = TIndyFTPCore::kMaxListingBytes - sink->bytes->size();
    if (n > room) {
        // What fits is kept; returning less than was given ends the transfer.
        sink->bytes->append(data, room);
        sink->cut = true;
        return 0;
    }
    sink->bytes->append(data, n);
    return size * count;
}

} // namespace

TIndyFTPCore::TIndyFTPCore(int cameraIndex, FtpTimeouts timeouts)
    : m_cameraIndex(cameraIndex), m_timeouts(timeouts)
{
    // Every instance calls this; only the first call in the process does the setup.
    initCurlOnce();
}

TIndyFTPCore::~TIndyFTPCore()
{
    // Frees both curl handles, and so the connection, when the core goes away.
    disconnect();
}

// The port must parse as a decimal number from 1 to 65535, and a non-empty host must pass
// usableHost. On either failure the stored server keeps configured false, so a bad setting turns
// uploads off instead of leaving the old server in use. An empty host is accepted silently but is
// not configured. An open session keeps its old server: ensureConnected copies m_server only when
// not connected.
bool TIndyFTPCore::setServer(const QString &host, const QString &port, const QString &folder,
                             const QString &password, const QString &user)
{
    Server next;
    next.host = host.trimmed();
    next.folder = folder;
    next.user = user;
    next.password = password;
    bool ok = false;
    // Example: " 2121 " trims to 2121; "21a" fails to parse and "0" is out of range.
    const int number = port.trimmed().toInt(&ok, 10);
    if (!ok || number < 1 || number > 65535) {
        FTP_WARN(m_cameraIndex) << QStringLiteral("port \"%1\" is not a port number: uploading is off for this camera")
                                       .arg(port);
    } else if (!next.host.isEmpty() && !usableHost(next.host)) {
        FTP_WARN(m_cameraIndex) << QStringLiteral("server \"%1\" is not a host name: uploading is off for this camera")
                                       .arg(next.host);
    } else {
        next.port = number;
        next.configured = !next.host.isEmpty();
    }
    // The lock is held only for the copy; ensureConnected copies out under the same lock.
    std::lock_guard guard(m_serverLock);
    m_server = next;
    return next.configured;
}

bool TIndyFTPCore::isConfigured() const
{
    std::lock_guard guard(m_serverLock);
    return m_server.configured;
}

// Reads m_server, not m_session, so log lines show the latest setting.
QString TIndyFTPCore::serverText() const
{
    std::lock_guard guard(m_serverLock);
    return QStringLiteral("%1:%2").arg(m_server.host).arg(m_server.port);
}

QString TIndyFTPCore::temporaryName(const QString &finalName)
{
    // Example: "img.jpg" becomes "img.jpg.part".
    return finalName + QStringLiteral(".part");
}

QString TIndyFTPCore::mask(QString text) const
{
    // Every occurrence of the session password becomes "***" in log and error text; an empty
    // password is left alone.
    if (!m_session.password.isEmpty())
        text.replace(m_session.password, QStringLiteral("***"));
    return text;
}

QString TIndyFTPCore::urlFor(const QString &folder, const QString &fileName) const
{
    QString host = m_session.host;
    if (host.contains(u':') && !host.startsWith(u'['))
        host = u'[' + host + u']';  // an IPv6 address
    QString url = QStringLiteral("ftp://%1:%2/").arg(host).arg(m_session.port);
    QString path = folder;
    if (path.endsWith(u'/') && path.size() > 1)
        path.chop(1);
    if (!path.isEmpty())
        url += encodePath(path) + u'/';
    if (!fileName.isEmpty())
        url += QString::fromLatin1(QUrl::toPercentEncoding(fileName));
    return url;
}

// An absolute folder as a URL that makes libcurl change to exactly that
// folder: "ftp://host:port/%2F/" gives "CWD /" and "ftp://host:port/%2Fa/b/"
// gives "CWD /a/b", whatever folder the login left the session in (a plain
// "ftp://host:port/" would list the login folder instead of "/").
QString TIndyFTPCore::folderUrl(const QString &absolutePath) const
{
    // Empty levels are dropped, so "/a//b/" and "a/b" give the same URL, and "" or "/" give
    // ".../%2F/".
    QStringList levels;
    for (const QString &level : absolutePath.split(u'/', Qt::SkipEmptyParts))
        levels << QString::fromLatin1(QUrl::toPercentEncoding(level));
    return urlFor(QString(), QString()) + QStringLiteral("%2F") + levels.join(u'/') + u'/';
}

// libcurl's callbacks, with exactly the types it calls them with.
struct CurlCallbacks {
    static std::size_t header(char *data, std::size_t size, std::size_t count, void *self);
    static int progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static curl_socket_t open(void *self, curlsocktype purpose, curl_sockaddr *address);
    static int close(void *self, curl_socket_t fd);
};

std::size_t CurlCallbacks::header(char *data, std::size_t size, std::size_t count, void *self)
{
    // For FTP every server reply line arrives here.
    auto *core = static_cast<TIndyFTPCore *>(self);
    // Only the last non-empty line is kept; perform clears it, and fail and the log lines quote
    // it.
    const QString line = QString::fromUtf8(data, qsizetype(size * count)).trimmed();
    if (!line.isEmpty())
        core->m_lastReply = line;
    return size * count;
}

curl_socket_t CurlCallbacks::open(void *self, curlsocktype, curl_sockaddr *address)
{
    auto *core = static_cast<TIndyFTPCore *>(self);
    // The lock pairs with abort's: a socket is either recorded before abort takes the lock, and
    // then gets shut down, or is never made because m_abort is already set. CURL_SOCKET_BAD makes
    // libcurl fail the connect.
    std::lock_guard guard(core->m_multiLock);
    if (core->m_abort.load())
        return CURL_SOCKET_BAD;
    // SOCK_CLOEXEC keeps the descriptor out of any process started by exec.
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0)
        core->m_sockets.insert(fd);
    return fd;
}

int CurlCallbacks::close(void *self, curl_socket_t fd)
{
    auto *core = static_cast<TIndyFTPCore *>(self);
    std::lock_guard guard(core->m_multiLock);
    // Removed before closing, so abort never shuts down a descriptor number the system has reused.
    core->m_sockets.erase(fd);
    return ::close(fd);
}

int CurlCallbacks::progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<TIndyFTPCore *>(self)->m_abort.load() ? 1 : 0;
}

// Returns at once while connected; otherwise it builds both handles, sets every option and logs
// in.
bool TIndyFTPCore::ensureConnected()
{
    if (m_connected)
        return true;
    if (m_abort.load()) {
        m_lastError = QStringLiteral("stopped");
        return false;
    }
    {
        std::lock_guard guard(m_serverLock);
        // Snapshot of the server, so a concurrent setServer cannot change host, folder or password
        // mid-session.
        m_session = m_server;
    }
    if (!m_session.configured) {
        m_lastError = QStringLiteral("no usable server set");
        return false;
    }
    {
        std::lock_guard guard(m_multiLock);
        // Created under the lock because abort reads m_multi to wake it.
        m_multi = curl_multi_init();
    }
    m_easy = curl_easy_init();
    if (!m_multi || !m_easy) {
        m_lastError = QStringLiteral("libcurl could not start");
        // Frees whichever of the two handles was created.
        disconnect();
        return false;
    }
    CURL *e = m_easy;
    // Keeps libcurl from using signals for timeouts, which a program with several threads needs.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorBuffer);
    if (!m_session.user.isEmpty()) {
        // libcurl copies string options, so the temporary UTF-8 buffers may die after each call.
        curl_easy_setopt(e, CURLOPT_USERNAME, m_session.user.toUtf8().constData());
        curl_easy_setopt(e, CURLOPT_PASSWORD, m_session.password.toUtf8().constData());
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(m_timeouts.connect_ms));
    // Together with the next line: a transfer slower than 1 byte per second for lowSpeed_s seconds
    // ends as a timeout.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(m_timeouts.lowSpeed_s));
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(m_timeouts.response_s));
    // One CWD to the whole folder path, and when it fails one MKD of it.
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(e, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
    curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);  // binary
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlCallbacks::header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    // Without this libcurl never calls the progress function, and abort could not stop a transfer
    // through it.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    // The client knows its sockets, so that abort() can cut them: libcurl
    // then stops at once even where it waits on its own (a QUIT at the end).
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &CurlCallbacks::open);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &CurlCallbacks::close);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);

    // Logging in: a request for the login folder that transfers nothing.
    curl_easy_setopt(e, CURLOPT_URL, urlFor(QString(), QString()).toUtf8().constData());
    // A login that transfers nothing.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    const int code = perform();
    if (code != CURLE_OK) {
        fail(code);
        disconnect();
        return false;
    }
    m_connected = true;
    // Until enterFolder succeeds, store and runCommands work in the login folder.
    m_folderPath.clear();
    return true;
}

bool TIndyFTPCore::enterFolder(const QString &subfolder)
{
    if (!ensureConnected())
        return false;
    // Plain concatenation: folder "pics/" and subfolder "cam1" give "pics/cam1".
    const QString path = m_session.folder + subfolder;
    curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 0L);
    // With no body, libcurl only changes folder. Because missing folders are created, a failing
    // CWD is followed by MKD, so the folder exists afterwards.
    curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    // Clears post-transfer commands that a freed list might still point to.
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(m_easy, CURLOPT_URL, urlFor(path, QString()).toUtf8().constData());
    const int code = perform();
    if (code != CURLE_OK) {
        fail(code);
        // m_folderPath keeps its previous value, and the connection stays marked as connected.
        return false;
    }
    m_folderPath = path;
    return true;
}

FtpFileResult TIndyFTPCore::uploadFile(const QString &path, const QString &remoteName)
{
    FtpFileResult result;
    result.path = path;
    const QFileInfo before(path);
    if (!before.exists()) {
        result.outcome = FtpFileOutcome::Missing;
        result.error = QStringLiteral("the local file does not exist");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.outcome = FtpFileOutcome::Unreadable;
        result.error = file.errorString();
        return result;
    }
    // The whole file is read into memory, and libcurl is fed from this copy.
    const QByteArray bytes = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (readFailed) {
        result.outcome = FtpFileOutcome::Unreadable;
        result.error = file.errorString();
        return result;
    }
    // A file still being written would reach the server cut: it waits for a
    // later pass.
    const QFileInfo after(path);
    // Compares the size before opening, the bytes read, the size afterwards and the modification
    // times. Example: a stat of 50000 bytes but 60000 bytes read gives Changing.
    if (after.size() != bytes.size() || after.lastModified() != before.lastModified()
        || before.size() != bytes.size()) {
        result.outcome = FtpFileOutcome::Changing;
        result.error = QStringLiteral("the file changed while it was read (still being written)");
        return result;
    }
    // Guards calls made without uploadFiles having connected.
    if (!m_connected || m_abort.load()) {
        result.outcome = m_abort.load() ? FtpFileOutcome::Aborted : FtpFileOutcome::ConnectionLost;
        result.error = QStringLiteral("not connected");
        return result;
    }

    const QString finalName = remoteName.isEmpty() ? before.fileName() : remoteName;
    int code = CURLE_OK;
    if (m_renameMode == RenameMode::StoreDirect) {
        code = store(bytes, finalName, {});
    } else {
        const QString tempName = temporaryName(finalName);
        QStringList rename;
        if (m_renameMode == RenameMode::DeleteFirst)
            rename << QStringLiteral("*DELE ") + finalName;  // the first picture of a name has none to delete
        // The post-quote commands run on the same connection once the upload is done; any refusal
        // not marked '*' gives CURLE_QUOTE_ERROR.
        rename << QStringLiteral("RNFR ") + tempName << QStringLiteral("RNTO ") + finalName;
        code = store(bytes, tempName, rename);
        // The file was stored and only the rename was refused.
        if (code == CURLE_QUOTE_ERROR && !m_abort.load())
            code = settleRefusedRename(bytes, tempName, finalName);
    }
    if (code == CURLE_OK) {
        result.outcome = FtpFileOutcome::Stored;
        return result;
    }
    // The outcome decides whether uploadFiles tries the files that follow.
    fail(code);
    result.error = m_lastError;
    if (code == CURLE_ABORTED_BY_CALLBACK || m_abort.load())  // a cut socket fails as a read error
        result.outcome = FtpFileOutcome::Aborted;
    else if (fileLevelFailure(CURLcode(code)))
        result.outcome = FtpFileOutcome::Refused;
    else
        result.outcome = FtpFileOutcome::ConnectionLost;
    return result;
}

// Runs one upload of bytes as name in m_folderPath, with afterwards sent once the upload is done.
int TIndyFTPCore::store(const QByteArray &bytes, const QString &name, const QStringList &afterwards)
{
    SlistPtr commands;
    if (!commandList(afterwards, commands))
        return CURLE_OUT_OF_MEMORY;
    UploadSource source{&bytes};
    curl_easy_setopt(m_easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(m_easy, CURLOPT_READFUNCTION, &readSource);
    curl_easy_setopt(m_easy, CURLOPT_READDATA, &source);
    // Gives libcurl the total size up front.
    curl_easy_setopt(m_easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, commands.get());
    curl_easy_setopt(m_easy, CURLOPT_URL, urlFor(m_folderPath, name).toUtf8().constData());
    const int code = perform();
    // The command list and source are locals freed on return, so the handle must not keep pointing
    // at them.
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
    curl_easy_setopt(m_easy, CURLOPT_READDATA, nullptr);
    return code;
}

// Runs the commands after a request for the current folder that transfers nothing; a refused
// command that is not marked '*' gives CURLE_QUOTE_ERROR.
int TIndyFTPCore::runCommands(const QStringList &commands)
{
    SlistPtr list;
    if (!commandList(commands, list))
        return CURLE_OUT_OF_MEMORY;
    curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, list.get());
    curl_easy_setopt(m_easy, CURLOPT_URL, urlFor(m_folderPath, QString()).toUtf8().constData());
    const int code = perform();
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
    return code;
}

// In Replace mode it first retries with delete-then-rename; success makes DeleteFirst the mode for
// later files. Otherwise it switches to StoreDirect for the rest of the connection, removes the
// temporary file and stores the bytes again under the final name.
int TIndyFTPCore::settleRefusedRename(const QByteArray &bytes, const QString &tempName, const QString &finalName)
{
    if (m_renameMode == RenameMode::Replace) {
        FTP_LOG(m_cameraIndex) << QStringLiteral("%1 refused to rename %2 to %3 (%4): deleting %3 first")
                                      .arg(serverText(), tempName, finalName, mask(m_lastReply));
        const int code = runCommands({QStringLiteral("*DELE ") + finalName, QStringLiteral("RNFR ") + tempName,
                                      QStringLiteral("RNTO ") + finalName});
        if (code == CURLE_OK)
            m_renameMode = RenameMode::DeleteFirst;
        // Failures other than a refusal, such as a lost connection, are passed on as they are.
        if (code != CURLE_QUOTE_ERROR || m_abort.load())
            return code;
    }
    FTP_LOG(m_cameraIndex) << QStringLiteral("%1 refuses renames (%2): storing under final names directly")
                                  .arg(serverText(), mask(m_lastReply));
    m_renameMode = RenameMode::StoreDirect;
    // Not marked '*', so a refusal shows up as CURLE_QUOTE_ERROR and is only logged.
    const int removed = runCommands({QStringLiteral("DELE ") + tempName});
    if (removed == CURLE_QUOTE_ERROR)
        FTP_WARN(m_cameraIndex) << QStringLiteral("%1 refused to delete %2 (%3)")
                                       .arg(serverText(), tempName, mask(m_lastReply));
    else if (removed != CURLE_OK)
        return removed;  // the connection failed
    return store(bytes, finalName, {});
}

// Once a result is ConnectionLost or Aborted, every later file gets the same outcome without being
// tried; Missing, Unreadable, Changing and Refused do not stop the loop. Example: for a, b and c
// with b losing the connection, c is not sent. If connecting or entering the folder fails, every
// file is marked not sent with m_lastError.
std::vector<FtpFileResult> TIndyFTPCore::uploadFiles(const QStringList &files, const QString &subfolder,
                                                     const QString &remoteName)
{
    std::vector<FtpFileResult> results;
    const bool ready = ensureConnected() && enterFolder(subfolder);
    for (const QString &path : files) {
        const bool broken = !results.empty() && (results.back().outcome == FtpFileOutcome::ConnectionLost
                                                 || results.back().outcome == FtpFileOutcome::Aborted);
        if (!ready || broken) {
            FtpFileResult notSent;
            notSent.path = path;
            notSent.outcome = m_abort.load() ? FtpFileOutcome::Aborted : FtpFileOutcome::ConnectionLost;
            notSent.error = m_lastError;
            results.push_back(notSent);
            continue;
        }
        results.push_back(uploadFile(path, remoteName));
    }
    return results;
}

// The custom request replaces libcurl's directory listing command, and the reply is gathered by
// collectListing.
int TIndyFTPCore::listWith(const char *command, const QString &url, QByteArray &listing, bool &cut)
{
    ListingSink sink{&listing, &m_abort};
    curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(m_easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
    // Looking at a folder never makes it.
    curl_easy_setopt(m_easy, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, command);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &collectListing);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(m_easy, CURLOPT_URL, url.toUtf8().constData());
    const int code = perform();
    // Back to what uploads expect on the same handle.
    curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, nullptr);
    // Restored because enterFolder and runCommands rely on no body and on folder creation.
    curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(m_easy, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR));
    cut = sink.cut;
    return code;
}

// listFolder uses this to tell whether libcurl closed the connection after a failure.
bool TIndyFTPCore::hasOpenSockets()
{
    std::lock_guard guard(m_multiLock);
    return !m_sockets.empty();
}

// Tries MLSD first unless this connection has already learned the server refuses it. Even a
// partial or cut listing is parsed.
FtpListResult TIndyFTPCore::listFolder(const QString &path)
{
    FtpListResult result;
    if (!ensureConnected()) {
        result.error = m_lastError;
        return result;
    }
    const QString url = folderUrl(path);
    QByteArray listing;
    bool cut = false;
    int code = CURLE_FTP_COULDNT_RETR_FILE;
    if (!m_mlsdRefused) {
        result.machineReadable = true;
        code = listWith("MLSD", url, listing, cut);
        long reply = 0;
        // The code of the last server reply, which tells a refused command (5xx) from a failure to
        // enter the folder.
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &reply);
        // The folder was entered and MLSD itself was refused: a server
        // without it gets the classic listing command.
        if (code == CURLE_FTP_COULDNT_RETR_FILE && reply >= 500 && reply < 600 && !m_abort.load()) {
            FTP_LOG(m_cameraIndex) << QStringLiteral("%1 refused MLSD (%2): listing with LIST")
                                          .arg(serverText(), mask(m_lastReply));
            // Stays set until disconnect, so later listings on this connection go straight to
            // LIST.
            m_mlsdRefused = true;
        }
    }
    if (m_mlsdRefused) {
        listing.clear();
        result.machineReadable = false;
        code = listWith("LIST", url, listing, cut);
    }
    const FtpListing parsed = result.machineReadable ? parseMlsdListing(listing) : parseUnixListing(listing);
    result.entries = parsed.entries;
    result.malformed = parsed.malformed;
    // A cut listing ends with a write error, so this message takes the place of that error.
    if (cut && !m_abort.load()) {
        result.error = QStringLiteral("the listing of %1 is longer than %2 MiB: only its first %2 MiB were read")
                           .arg(path)
                           .arg(kMaxListingBytes / (1024 * 1024));
    } else if (code != CURLE_OK) {
        fail(code);
        result.error = m_lastError;
    }
    // A connection libcurl closed (or abort() cut) is opened afresh by the
    // next call.
    if (code != CURLE_OK && (m_abort.load() || !hasOpenSockets()))
        disconnect();
    return result;
}

// Also resets what was learned about the server, MLSD refusal and rename mode, so the next
// connection starts with MLSD and Replace again.
void TIndyFTPCore::disconnect()
{
    // Cleaning the multi handle closes the cached connection; libcurl sends
    // QUIT on a connection that is still good, bounded by the reply timeout.
    if (m_easy) {
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }
    CURLM *multi = nullptr;
    {
        // Taken out under the lock because abort and open reach m_multi from other threads.
        std::lock_guard guard(m_multiLock);
        multi = m_multi;
        m_multi = nullptr;
    }
    if (multi)
        curl_multi_cleanup(multi);
    m_connected = false;
    m_mlsdRefused = false;
    m_renameMode = RenameMode::Replace;
    m_folderPath.clear();
}

// May run on another thread. Shutting the sockets down wakes reads blocked on them, and
// curl_multi_wakeup ends perform's wait early. The flag stays set until clearAbort.
void TIndyFTPCore::abort()
{
    m_abort = true;
    std::lock_guard guard(m_multiLock);
    for (const int fd : m_sockets)
        ::shutdown(fd, SHUT_RDWR);  // the descriptor stays open until libcurl closes it
    if (m_multi)
        curl_multi_wakeup(m_multi);
}

void TIndyFTPCore::clearAbort()
{
    m_abort = false;
}

int TIndyFTPCore::perform()
{
    // Cleared so that fail reports only this run's reply and libcurl detail.
    m_lastReply.clear();
    m_errorBuffer[0] = 0;
    if (m_abort.load())
        return CURLE_ABORTED_BY_CALLBACK;
    curl_multi_add_handle(m_multi, m_easy);
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        // Each turn drives the transfer, then waits in curl_multi_poll for up to 1000 ms or until
        // abort wakes it.
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // The result when libcurl ends without a done message for this handle.
            result = CURLE_GOT_NOTHING;
            while (CURLMsg *msg = curl_multi_info_read(m_multi, &left)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_easy)
                    result = msg->data.result;
            }
            break;
        }
        if (m_abort.load()) {
            // Removing the handle mid-transfer closes its connection.
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
    // Always taken out again, so the next perform can add the handle.
    curl_multi_remove_handle(m_multi, m_easy);
    return result;
}

void TIndyFTPCore::fail(int code)
{
    // m_lastTimedOut is set only by a timeout code and cleared by any other failure.
    m_lastTimedOut = code == CURLE_OPERATION_TIMEDOUT;
    QString text = QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
    const QString detail = QString::fromUtf8(m_errorBuffer).trimmed();
    if (!detail.isEmpty() && detail != text)
        text += QStringLiteral(" (%1)").arg(detail);
    // After an abort the libcurl text is replaced by "stopped", but the server's last reply is
    // still appended.
    if (code == CURLE_ABORTED_BY_CALLBACK || m_abort.load())
        text = QStringLiteral("stopped");
    if (!m_lastReply.isEmpty())
        text += QStringLiteral("; server said \"%1\"").arg(m_lastReply);
    m_lastError = mask(text);
}

} // namespace quorvel
