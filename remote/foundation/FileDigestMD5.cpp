#include "remote/foundation/FileDigestMD5.h"

#include "remote/foundation/DigestWorkBuffer.h"
#include "remote/foundation/Md5State.h"
#include "remote/foundation/RAPIException.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Closes the file on every way out of digest().
class CloseOnExit
{
public:
    explicit CloseOnExit(QFile &file)
        : m_file(file)
    {}
    ~CloseOnExit() { m_file.close(); }
    CloseOnExit(const CloseOnExit &) = delete;
    CloseOnExit &operator=(const CloseOnExit &) = delete;

private:
    QFile &m_file;
};

} // namespace

FileDigestMD5::FileDigestMD5()
    : m_file(nullptr)
{}

FileDigestMD5::FileDigestMD5(QFile *file)
    : m_file(file)
{}

void FileDigestMD5::setFile(QFile *file)
{
    m_file = file;
}

QString FileDigestMD5::digest()
{
    return digest(std::numeric_limits<qint64>::max());
}

QString FileDigestMD5::digest(qint64 length)
{
    // A file object that is already open is not ours to read or close.
    if (!m_file || m_file->isOpen() || !m_file->open(QIODevice::ReadOnly)) {
        throw FileException(QStringLiteral("FileDigestMD5::digest : Failed to open file ") +
                            (m_file ? m_file->fileName() : QString()) + QStringLiteral("!"));
    }
    const CloseOnExit closer(*m_file);

    const DigestWorkBuffer work;
    if (work.isNull())
        // Spelling as operators and peers know it; keep it.
        throw MemoryException(QStringLiteral("FileDegestMD5::digest : Cache allocation failed!"));
    unsigned char *const buffer = work.data();

    Md5State state;
    std::uint64_t bitCount = 0;
    // Bytes of an incomplete block carried over from a short read; a regular
    // file fills every piece but the last, so this stays 0 until the end.
    std::size_t held = 0;
    // Read until a read finds nothing more (a pipe or a /proc file reports a
    // size of 0 whatever it holds), or `length` bytes are read. A file that
    // gives nothing at all runs no block, which is the digest of an empty file.
    length = std::max<qint64>(length, 0);
    for (;;) {
        const qint64 got = m_file->read(reinterpret_cast<char *>(buffer) + held,
                                        std::min(qint64(DigestWorkBuffer::kSize - held), length));
        if (got < 0) {
            throw FileException(QStringLiteral("FileDigestMD5::digest : Failed to read file ") +
                                m_file->fileName() + QStringLiteral("!"));
        }
        if (got == 0) {
            if (bitCount != 0)
                state.finish(buffer, held, bitCount);
            break;
        }
        bitCount += std::uint64_t(got) * 8;
        length -= got;
        held += std::size_t(got);
        const std::size_t whole = held / 64;
        state.addBlocks(buffer, whole);
        const std::size_t rest = held - whole * 64;
        std::memmove(buffer, buffer + whole * 64, rest);
        held = rest;
    }
    return state.hexText();
}
