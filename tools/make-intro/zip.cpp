/*
 * Builds a ZIP archive in memory, reading each named file whole. Two strings grow side by side:
 * `out` takes each local header with its packed data, and `central` takes the matching directory
 * entry. The directory goes after the last file, followed by the end record that says where it
 * starts.
 */
#include "tools/make-intro/zip.h"

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/make-intro/error.h"

namespace make_intro {

namespace {

// 1 June 1994, 12:00, in the DOS date and time fields of every entry.
constexpr std::uint16_t kDosTime = 12 << 11;
// Years since 1980 start at bit 9 and the month at bit 5, which makes 1CC1h.
constexpr std::uint16_t kDosDate = ((1994 - 1980) << 9) | (6 << 5) | 1;

// ZIP fields are little-endian whatever the host: 0x04034B50 comes out as 50 4B 03 04.
void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream, as ZIP wants, without zlib's header and
  // checksum.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("zip: zlib would not start");
  // deflateBound needs the initialised stream; a buffer of that size lets one Z_FINISH call do all
  // the packing.
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  // Comes before the result is tested, so zlib's memory is released on failure too.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw Error("zip: zlib could not pack a file");
  return out;
}

}  // namespace

std::string zip_folder(const std::string& dir, const std::vector<std::string>& names) {
  std::string out, central;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(path + ": cannot read it for the archive (" + std::strerror(errno) + ")");
    std::ostringstream buf;
    buf << in.rdbuf();
    const std::string data = buf.str();
    // Taken over the unpacked bytes, whichever method is chosen below.
    const std::uint32_t crc =
        std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    std::string packed = deflate_raw(data);
    std::uint16_t method = 8;
    // An empty file also lands here, since even an empty deflate stream takes bytes.
    if (packed.size() >= data.size()) {  // stored is smaller
      packed = data;
      method = 0;
    }
    // Must be taken before the local header is appended, because the directory entry points at
    // that header.
    const std::uint32_t offset = std::uint32_t(out.size());
    // One routine writes both headers so that their shared fields cannot differ; the directory
    // entry adds its own around them.
    auto header = [&](std::string& h, bool central_entry) {
      put32(h, central_entry ? 0x02014B50 : 0x04034B50);
      if (central_entry) put16(h, 20);  // made by: MS-DOS, version 2.0
      put16(h, 20);                     // needed: 2.0
      put16(h, 0);                      // flags
      put16(h, method);
      put16(h, kDosTime);
      put16(h, kDosDate);
      put32(h, crc);
      put32(h, std::uint32_t(packed.size()));
      put32(h, std::uint32_t(data.size()));
      put16(h, std::uint16_t(name.size()));
      put16(h, 0);  // extra field
      if (central_entry) {
        put16(h, 0);     // comment
        put16(h, 0);     // disk
        put16(h, 0);     // internal attributes
        put32(h, 0x20);  // external: the DOS archive bit
        put32(h, offset);
      }
      // The bare name, without `dir`, is what the archive shows.
      h += name;
    };
    header(out, false);
    out += packed;
    header(central, true);
  }
  const std::uint32_t central_at = std::uint32_t(out.size());
  out += central;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // The count goes in twice: entries on this disk, then entries in total.
  put16(out, std::uint16_t(names.size()));
  put16(out, std::uint16_t(names.size()));
  put32(out, std::uint32_t(central.size()));
  put32(out, central_at);
  put16(out, 0);
  return out;
}

}  // namespace make_intro
