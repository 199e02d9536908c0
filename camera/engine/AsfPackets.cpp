#include "AsfPackets.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Object GUIDs as they are stored (little-endian fields).
constexpr std::array<std::uint8_t, 16> kHeaderGuid{0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
                                                   0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c};
constexpr std::array<std::uint8_t, 16> kFilePropertiesGuid{0xa1, 0xdc, 0xab, 0x8c, 0x47, 0xa9, 0xcf, 0x11,
                                                           0x8e, 0xe4, 0x00, 0xc0, 0x0c, 0x20, 0x53, 0x65};
constexpr std::array<std::uint8_t, 16> kDataGuid{0x36, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
                                                 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c};
constexpr std::uint64_t kObjectHeader = 24;      // GUID and size
constexpr std::uint64_t kDataObjectHeader = 50;  // GUID, size, file id, packet count, reserved
// Headers larger than this are not ours.
constexpr std::uint64_t kMaxHeader = 16u << 20;

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::uint64_t readLe(const std::uint8_t *p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void writeLe(std::uint8_t *p, int bytes, std::uint64_t v)
{
    for (int i = 0; i < bytes; ++i, v >>= 8)
        p[i] = std::uint8_t(v & 0xff);
}

bool sameGuid(const std::uint8_t *p, const std::array<std::uint8_t, 16> &guid)
{
    return std::memcmp(p, guid.data(), guid.size()) == 0;
}

// Field widths of the length type flags' two-bit codes.
int fieldBytes(unsigned code)
{
    static constexpr int widths[4] = {0, 1, 2, 4};
    return widths[code & 3];
}

bool readAt(int fd, std::uint8_t *into, std::size_t size, std::uint64_t at)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size - done, off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

int fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return -1;
}

} // namespace

int mendAsfPacketLengths(const QString &path, QString *error)
{
    Fd file{::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC)};
    if (file.fd < 0)
        return fail(error, QString::fromLocal8Bit(strerror(errno)));
    struct stat st{};
    if (::fstat(file.fd, &st) != 0)
        return fail(error, QString::fromLocal8Bit(strerror(errno)));
    const std::uint64_t fileSize = std::uint64_t(st.st_size);

    std::uint8_t top[30];
    if (!readAt(file.fd, top, sizeof top, 0) || !sameGuid(top, kHeaderGuid))
        return fail(error, QStringLiteral("not an ASF file"));
    const std::uint64_t headerSize = readLe(top + 16, 8);
    if (headerSize < sizeof top || headerSize > kMaxHeader || headerSize + kDataObjectHeader > fileSize)
        return fail(error, QStringLiteral("damaged ASF header"));
    std::vector<std::uint8_t> header(headerSize);
    if (!readAt(file.fd, header.data(), header.size(), 0))
        return fail(error, QStringLiteral("damaged ASF header"));

    // The packet size: the file properties' minimum and maximum, equal.
    std::uint64_t packetSize = 0;
    for (std::uint64_t at = sizeof top; at + kObjectHeader <= headerSize;) {
        const std::uint64_t size = readLe(&header[at + 16], 8);
        if (size < kObjectHeader || at + size > headerSize)
            break;
        if (sameGuid(&header[at], kFilePropertiesGuid) && size >= 104) {
            const std::uint64_t least = readLe(&header[at + 92], 4);
            const std::uint64_t most = readLe(&header[at + 96], 4);
            if (least == most)
                packetSize = least;
        }
        at += size;
    }
    if (packetSize < 16)
        return fail(error, QStringLiteral("ASF packets of no fixed size"));

    std::uint8_t data[kDataObjectHeader];
    if (!readAt(file.fd, data, sizeof data, headerSize) || !sameGuid(data, kDataGuid))
        return fail(error, QStringLiteral("no ASF data object"));
    // A file cut short has no size in its data object yet: its packets run
    // to the end of the file.
    std::uint64_t end = headerSize + readLe(data + 16, 8);
    if (end <= headerSize + kDataObjectHeader || end > fileSize)
        end = fileSize;

    int mended = 0;
    for (std::uint64_t at = headerSize + kDataObjectHeader; at + packetSize <= end; at += packetSize) {
        // Error correction data (flags, then its bytes), length type
        // flags, property flags, then length, sequence and padding.
        std::uint8_t head[32];
        if (!readAt(file.fd, head, sizeof head, at))
            break;
        std::size_t pos = 0;
        if (head[0] & 0x80)
            pos = 1 + (head[0] & 0x0f);
        if (pos + 2 + 12 > sizeof head)
            continue;
        const unsigned flags = head[pos];
        pos += 2;
        const int lengthBytes = fieldBytes(flags >> 5);
        const int sequenceBytes = fieldBytes(flags >> 1);
        const int paddingBytes = fieldBytes(flags >> 3);
        if (lengthBytes == 0 || paddingBytes == 0)
            continue;
        const std::size_t lengthAt = pos;
        const std::uint64_t length = readLe(head + lengthAt, lengthBytes);
        const std::uint64_t padding = readLe(head + lengthAt + lengthBytes + sequenceBytes, paddingBytes);
        if (padding == 0 || length + padding != packetSize)
            continue;
        if (lengthBytes < 4 && packetSize >> (8 * lengthBytes))
            continue;  // the field cannot hold the packet size
        std::uint8_t field[4];
        writeLe(field, lengthBytes, packetSize);
        if (::pwrite(file.fd, field, std::size_t(lengthBytes), off_t(at + lengthAt)) != lengthBytes)
            return fail(error, QString::fromLocal8Bit(strerror(errno)));
        ++mended;
    }
    return mended;
}

} // namespace quorvel
