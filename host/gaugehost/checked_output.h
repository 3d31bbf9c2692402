/*
 * A stream buffer over another that remembers why the first write through it failed. The C++
 * streams only set a flag, and by the time a program looks at it the system's reason (a full
 * disk, a closed pipe) is long gone; gaugehost's message needs it.
 */
#pragma once

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <string>

namespace gaugehost {

class CheckedOutput : public std::streambuf {
public:
    explicit CheckedOutput(std::streambuf* target) : target_(target) {}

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
        if (traits_type::eq_int_type(result, traits_type::eof()))
            fail();
        return result;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        errno = 0;
        const std::streamsize written = target_->sputn(s, n);
        if (written != n)
            fail();
        return written;
    }

    int sync() override
    {
        errno = 0;
        const int result = target_->pubsync();
        if (result != 0)
            fail();
        return result;
    }

private:
    void fail()
    {
        if (failure_.empty())
            failure_ = errno ? std::strerror(errno) : "the output failed";
    }

    std::streambuf* target_;
    std::string failure_;
};

} // namespace gaugehost
