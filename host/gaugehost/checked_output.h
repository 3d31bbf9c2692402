/*
 * A stream buffer over another that remembers why the first write through it failed. The C++
 * streams only set a flag, and by the time a program looks at it the system's reason (a full
 * disk, a closed pipe) is long gone; gaugehost's message needs it.
 */
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <string>

namespace gaugehost {

class CheckedOutput : public std::streambuf {
public:
    /*
     * `file` is the C stream under `target`, when there is one: a line-buffered stream takes a
     * line whole and fails only as it writes it out, which only its error flag then tells.
     */
    explicit CheckedOutput(std::streambuf* target, std::FILE* file = nullptr) : target_(target), file_(file)
    {
    }

    /* The reason of the first failed write, or empty while every write went through. */
    const std::string& failure() const { return failure_; }
    std::streambuf* target() const { return target_; }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        errno = 0;
        const int_type result = target_->sputc(traits_type::to_char_type(c));
        if (traits_type::eq_int_type(result, traits_type::eof()) || file_failed()) {
            fail();
            return traits_type::eof();
        }
        return result;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        errno = 0;
        const std::streamsize written = target_->sputn(s, n);
        if (written != n || file_failed()) {
            fail();
            return written == n ? 0 : written;
        }
        return written;
    }

    int sync() override
    {
        errno = 0;
        const int result = target_->pubsync();
        if (result != 0 || file_failed()) {
            fail();
            return -1;
        }
        return result;
    }

private:
    bool file_failed() const { return file_ && std::ferror(file_); }

    void fail()
    {
        if (failure_.empty())
            failure_ = errno ? std::strerror(errno) : "the output failed";
    }

    std::streambuf* target_;
    std::FILE* file_;
    std::string failure_;
};

} // namespace gaugehost
