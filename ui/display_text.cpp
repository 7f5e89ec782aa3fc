#include "ui/display_text.h"

#include <QStringDecoder>

#include "codec/convert.h"

namespace txtenc::ui {
namespace {

QString FromUtf8(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString DisplayPiece(std::string_view piece) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString strict =
      utf8.decode(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
  if (!utf8.hasError()) return strict;
  // A name is in one encoding as a whole, so decide per piece: GBK pairs are often
  // valid UTF-8 on their own (说 is CB B5), which a byte-by-byte guess would split.
  const Converted gbk = ConvertEncodingChecked(piece, "GBK", "UTF-8", false);
  if (gbk.lossless) return FromUtf8(gbk.bytes);
  return FromUtf8(piece);
}

}  // namespace

QString DisplayText(std::string_view bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString shown = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError()) return shown;
  shown.clear();
  shown.reserve(static_cast<qsizetype>(bytes.size()));
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = bytes.find('/', start);
    shown +=
        DisplayPiece(bytes.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    shown += u'/';
    start = slash + 1;
  }
  return shown;
}

}  // namespace txtenc::ui
