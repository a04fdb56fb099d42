// What print wrote: one line per call, at most kPrintLogLimit of them, and a
// count of the lines refused once it was full. The
// lines share one buffer, so that copying a machine's state (every snapshot
// a console takes) copies the log in two pieces rather than line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quorlet::machine {

inline constexpr size_t kPrintLogLimit = 4096;

class PrintLog {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const PrintLog* log, size_t index) : log_(log), index_(index) {}
        std::string_view operator*() const { return (*log_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

    private:
        const PrintLog* log_ = nullptr;
        size_t index_ = 0;
    };

    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    bool full() const { return ends_.size() >= kPrintLogLimit; }
    uint64_t dropped() const { return dropped_; }
    std::string_view operator[](size_t i) const {
        const size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

    // Adds a line unless the log is full, when it counts the line as dropped.
    void append(std::string_view line) {
        if (full()) {
            if (dropped_ != UINT64_MAX) ++dropped_;
            return;
        }
        text_.append(line);
        ends_.push_back(text_.size());
    }

    void clear() {
        text_.clear();
        ends_.clear();
        dropped_ = 0;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        out.reserve(size());
        for (std::string_view line : *this) out.emplace_back(line);
        return out;
    }
    // Bytes held, for the size of a snapshot.
    size_t capacity_bytes() const { return text_.capacity() + ends_.capacity() * sizeof(size_t); }

    friend bool operator==(const PrintLog&, const PrintLog&) = default;

private:
    std::string text_;
    std::vector<size_t> ends_;  // where each line ends in text_
    uint64_t dropped_ = 0;
};

}  // namespace quorlet::machine
