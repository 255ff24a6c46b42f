/*
 * Pins down the byte layout of packets and how a reader takes them from a stream. A packet is a
 * 4-byte length, then a body made of the command, a zero byte and the data. The layout test
 * captures sendPacket output in a buffer, while the receiving tests feed receivePacket either from
 * a real local socket, where packets can arrive in pieces, or from a prepared buffer. Throughout,
 * an incomplete packet must stay unread in the device until the rest arrives.
 */
#include "server/protocol.h"

#include <QBuffer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Vantle;

class tst_protocol : public QObject
{
    Q_OBJECT

private:
    // A connected pair of local sockets: bytes written to writer arrive in reader.
    struct Pair
    {
        QTemporaryDir dir;
        QLocalServer server;
        QLocalSocket writer;
        // The server is the parent of this socket, which is also owned here. Members are destroyed
        // in reverse order, so the reader goes first and detaches from the server; declared above
        // it, the socket would be deleted twice.
        std::unique_ptr<QLocalSocket> reader;
    };

    // Returns null when listening or connecting fails, so callers check the result before use. The
    // socket lives in the pair's own temporary folder, which keeps parallel runs apart.
    static std::unique_ptr<Pair> connectedPair()
    {
        auto pair = std::make_unique<Pair>();
        if (!pair->server.listen(pair->dir.filePath(QStringLiteral("s")))) {
            return nullptr;
        }
        pair->writer.connectToServer(pair->server.fullServerName());
        if (!pair->writer.waitForConnected(5000) || !pair->server.waitForNewConnection(5000)) {
            return nullptr;
        }
        pair->reader.reset(pair->server.nextPendingConnection());
        return pair;
    }

    // Blocks until the bytes are readable at the other end, or until 5 seconds pass without new
    // data. A timeout is not reported; it shows up in the caller's next check.
    static void deliver(Pair *pair, const QByteArray &bytes)
    {
        // Earlier bytes may still be unread. With 3 left over and 7 more sent, the loop waits for
        // 10.
        const qint64 before = pair->reader->bytesAvailable();
        pair->writer.write(bytes);
        pair->writer.flush();
        while (pair->reader->bytesAvailable() < before + bytes.size()) {
            if (!pair->reader->waitForReadyRead(5000)) {
                break;
            }
        }
    }

    static QByteArray packet(const QByteArray &command, const QByteArray &data)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        sendPacket(&buffer, command, data);
        return buffer.data();
    }

private slots:
    void sendPacketLayout_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");

        QByteArray trueBlock;
        {
            QDataStream stream(&trueBlock, QIODevice::WriteOnly);
            stream.setVersion(Protocol::DataStreamVersion);
            stream << true;
        }
        // The length counts the body without itself: 5 for the command, 1 for the zero byte and 1
        // for the data give 7. The expected bytes have the low byte first, and fromHex skips the
        // blanks.
        QTest::newRow("reply true") << QByteArray(Protocol::Reply) << trueBlock
                                    << QByteArray::fromHex("07000000 5265706c79 00 01");
        // The separator is sent even when there is no data: 8 + 1 + 0 = 9.
        QTest::newRow("shutdown") << QByteArray(Protocol::Shutdown) << QByteArray()
                                  << QByteArray::fromHex("09000000 53687574646f776e 00");

        QByteArray keyBlock;
        {
            QDataStream stream(&keyBlock, QIODevice::WriteOnly);
            stream.setVersion(Protocol::DataStreamVersion);
            stream << QStringLiteral("ab");
        }
        // Native-order length, big-endian stream values: 4-byte size then UTF-16BE.
        QTest::newRow("authorize") << QByteArray(Protocol::Authorize) << keyBlock
                                   << QByteArray::fromHex("12000000 417574686f72697a65 00 00000004 0061 0062");
    }

    void sendPacketLayout()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        QCOMPARE(packet(command, data).toHex(), expected.toHex());
    }

    void partialPacketIsConsumedOnlyWhenWhole()
    {
        auto pair = connectedPair();
        QVERIFY(pair);
        // The packet has 11 bytes: 4 for the length and 7 for the body. It is delivered as 3, 7
        // and 1.
        const QByteArray whole = packet("Reply", QByteArray::fromHex("01"));

        // The preset values show that a refused packet leaves the output arguments alone.
        QByteArray command("untouched");
        QByteArray data("untouched");
        // Three bytes do not even complete the length field.
        deliver(pair.get(), whole.left(3));
        QVERIFY(!receivePacket(pair->reader.get(), &command, &data));
        QCOMPARE(pair->reader->bytesAvailable(), qint64(3));
        QCOMPARE(command, QByteArray("untouched"));

        deliver(pair.get(), whole.mid(3, whole.size() - 4));
        QVERIFY(!receivePacket(pair->reader.get(), &command, &data));
        QCOMPARE(pair->reader->bytesAvailable(), qint64(whole.size() - 1));
        QCOMPARE(data, QByteArray("untouched"));

        deliver(pair.get(), whole.right(1));
        QVERIFY(receivePacket(pair->reader.get(), &command, &data));
        QCOMPARE(command, QByteArray("Reply"));
        QCOMPARE(data, QByteArray::fromHex("01"));
        QCOMPARE(pair->reader->bytesAvailable(), qint64(0));
    }

    void twoPacketsInOneBuffer()
    {
        auto pair = connectedPair();
        QVERIFY(pair);
        deliver(pair.get(), packet("Shutdown", QByteArray()) + packet("Reply", QByteArray::fromHex("00")));

        QByteArray command;
        QByteArray data;
        QVERIFY(receivePacket(pair->reader.get(), &command, &data));
        QCOMPARE(command, QByteArray("Shutdown"));
        QCOMPARE(data, QByteArray());
        // The first packet takes 4 + 9 = 13 of the 24 bytes, and exactly the 11 of the second must
        // remain.
        QCOMPARE(pair->reader->bytesAvailable(), qint64(packet("Reply", QByteArray::fromHex("00")).size()));

        QVERIFY(receivePacket(pair->reader.get(), &command, &data));
        QCOMPARE(command, QByteArray("Reply"));
        QCOMPARE(data, QByteArray::fromHex("00"));
        QVERIFY(!receivePacket(pair->reader.get(), &command, &data));
    }

    void bodyWithoutSeparatorIsAllData()
    {
        QBuffer buffer;
        buffer.setData(QByteArray::fromHex("03000000 616263"));
        buffer.open(QIODevice::ReadOnly);
        // The preset value must be cleared, not kept, when the body has no command.
        QByteArray command("x");
        QByteArray data;
        QVERIFY(receivePacket(&buffer, &command, &data));
        QCOMPARE(command, QByteArray());
        QCOMPARE(data, QByteArray("abc"));
    }

    void negativeLengthIsNeverWhole()
    {
        QBuffer buffer;
        // The length reads as -1 in a signed 32-bit integer.
        buffer.setData(QByteArray::fromHex("ffffffff 00"));
        buffer.open(QIODevice::ReadOnly);
        QByteArray command;
        QByteArray data;
        QVERIFY(!receivePacket(&buffer, &command, &data));
        QCOMPARE(buffer.bytesAvailable(), qint64(5));
        qint32 length = 0;
        // Peeking still succeeds and gives the raw value, so a negative length can be told from a
        // missing one.
        QVERIFY(peekPacketLength(&buffer, &length));
        QCOMPARE(length, -1);
    }

    void debugKeyComesFromEnvironment()
    {
        // Clears a value inherited from the caller's environment. The later change must be seen
        // too, so the key may not be cached between calls.
        qunsetenv(Protocol::DebugServerKeyVariable);
        QCOMPARE(Protocol::debugServerKey(), QStringLiteral("VantleDebugServerKeyVtl"));
        qputenv(Protocol::DebugServerKeyVariable, "another");
        QCOMPARE(Protocol::debugServerKey(), QStringLiteral("another"));
        qunsetenv(Protocol::DebugServerKeyVariable);
    }
};

QTEST_GUILESS_MAIN(tst_protocol)
#include "tst_protocol.moc"
