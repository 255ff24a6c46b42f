#pragma once

// Mach-O libraries for tests, made with the LLVM tools: clang-14 for the
// objects and ld64.lld-14 for the libraries, each with a chosen install name
// and the libraries it loads, and read back with llvm-otool-14.

#include "../support/programend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace MachOFixture {

inline bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (TestSupport::waitForProgram(process, 60000, TestSupport::AtDeadline::Kill).kind
        != TestSupport::ProgramEnd::Kind::Exited) {
        return false;
    }
    if (output) {
        *output = process.readAllStandardOutput();
    }
    if (process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
    }
    return process.exitCode() == 0;
}

inline bool writeSource(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

class Builder
{
public:
    // Compiles the objects: one defining a(), one calling it, and the lazy
    // binder that every Mach-O library loads from the system library.
    bool prepare()
    {
        if (!m_dir.isValid() || !writeSource(path("a.c"), "int a(void) { return 1; }\n") ||
            !writeSource(path("b.c"), "int a(void);\nint b(void) { return a(); }\n") ||
            !writeSource(path("s.c"), "void binder(void) __asm__(\"dyld_stub_binder\");\nvoid binder(void) {}\n")) {
            return false;
        }
        for (const char *source : {"a", "b", "s"}) {
            if (!run(QStringLiteral("clang-14"),
                     {"-target", "x86_64-apple-macos10.15", "-c", path(QLatin1String(source) + ".c"), "-o",
                      path(QLatin1String(source) + ".o")})) {
                return false;
            }
        }
        return run(QStringLiteral("ld64.lld-14"),
                   {"-arch", "x86_64", "-platform_version", "macos", "10.15", "10.15", "-dylib", "-install_name",
                    "/usr/lib/libSystem.B.dylib", path("s.o"), "-o", path("libSystem.B.dylib")});
    }

    // A library with the install name id at output, loading the libraries
    // whose files are given (each made by this builder without loads) and
    // the system library. Room is left for longer names.
    bool library(const QString &output, const QString &id, const QStringList &loads = {}) const
    {
        QDir().mkpath(QFileInfo(output).absolutePath());
        return run(QStringLiteral("ld64.lld-14"),
                   QStringList{"-arch", "x86_64", "-platform_version", "macos", "10.15", "10.15", "-headerpad",
                               "0x1000", "-dylib", "-install_name", id, path(loads.isEmpty() ? "a.o" : "b.o"), "-o",
                               output} +
                       loads + QStringList{path("libSystem.B.dylib")});
    }

    // A library in the builder's own folder, to be loaded under id.
    QString stub(const QString &name, const QString &id) const
    {
        const QString output = path(QStringLiteral("stubs/") + name);
        return library(output, id) ? output : QString();
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// The install names of a Mach-O file: "id X" and "load Y" lines in order.
inline QStringList installNames(const QString &path)
{
    QByteArray output;
    if (!run(QStringLiteral("llvm-otool-14"), {QStringLiteral("-l"), path}, &output)) {
        return {QStringLiteral("<otool failed>")};
    }
    QStringList names;
    QString command;
    for (const QByteArray &raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("cmd "))) {
            command = line.mid(4);
        } else if (line.startsWith(QLatin1String("name ")) && command.endsWith(QLatin1String("_DYLIB"))) {
            const QString name = line.mid(5).section(QLatin1String(" (offset"), 0, 0);
            names.append((command == QLatin1String("LC_ID_DYLIB") ? QStringLiteral("id ") : QStringLiteral("load ")) +
                         name);
        }
    }
    return names;
}

} // namespace MachOFixture
