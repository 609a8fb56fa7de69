// The bytes of an XML part as well-formed UTF-8, whatever the part holds: a
// part in UTF-16 (with a byte-order mark, or starting "<?" in UTF-16) is
// converted, and in UTF-8 every ill-formed sequence becomes U+FFFD, so no
// text read from a workbook can carry bytes that are not UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "xlsx/xml_scanner.h"

namespace rz::xlsx::detail {

class Utf8Source final : public ByteSource {
  public:
    explicit Utf8Source(std::unique_ptr<ByteSource> in);
    std::size_t read(char* dst, std::size_t n) override;
    std::uint64_t size_hint() const override { return in_->size_hint(); }

  private:
    enum class Form : unsigned char { unknown, utf8, utf16le, utf16be };
    std::size_t fill(std::size_t n);  // more raw input into raw_; 0 at the end
    void start();
    void convert_utf16();
    void repair_utf8();

    std::unique_ptr<ByteSource> in_;
    Form form_ = Form::unknown;
    bool eof_ = false;
    std::string raw_;  // input not yet converted
    std::string out_;  // converted output not yet handed out
    std::size_t out_pos_ = 0;
};

}  // namespace rz::xlsx::detail
