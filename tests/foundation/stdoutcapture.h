#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Sends this process's standard output (or, given stderr, its standard
// error) into a file while it lives.
class StdoutCapture
{
public:
    explicit StdoutCapture(FILE *stream = stdout)
        : m_stream(stream), m_fd(fileno(stream))
    {
        m_file.open();
        std::fflush(m_stream);
        m_saved = dup(m_fd);
        dup2(m_file.handle(), m_fd);
    }
    ~StdoutCapture() { release(); }

    QByteArray release()
    {
        if (m_saved >= 0) {
            std::fflush(m_stream);
            dup2(m_saved, m_fd);
            close(m_saved);
            m_saved = -1;
            m_file.seek(0);
            m_output = m_file.readAll();
        }
        return m_output;
    }

private:
    FILE *m_stream;
    int m_fd;
    QTemporaryFile m_file;
    int m_saved = -1;
    QByteArray m_output;
};
