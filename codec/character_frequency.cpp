#include "codec/character_frequency.h"

#include <cstddef>

// The detector's tables, as its own character-distribution analysis includes them.
#include "nscore.h"
// clang-format off
#include "GB2312Freq.tab"
#include "EUCKRFreq.tab"
#include "JISFreq.tab"
#include "Big5Freq.tab"
// clang-format on

namespace txtenc {
namespace {

// `size` as the table's own header gives it, which the detector checks against.
template <std::size_t N>
int OrderAt(const PRInt16 (&table)[N], std::size_t size, long order) {
  const bool ranked = order >= 0 && static_cast<std::size_t>(order) < N &&
                      static_cast<std::size_t>(order) < size;
  return ranked ? table[order] : -1;
}

// The character's place in each table, as the detector's analysis computes it for
// that encoding (rows of 94 from the first byte, the trail byte within the row).
long RowOrder(unsigned char lead, unsigned char trail, unsigned char firstLead) {
  if (lead < firstLead || trail < 0xA1 || trail == 0xFF) return -1;
  return 94L * (lead - firstLead) + (trail - 0xA1);
}

long Big5Order(unsigned char lead, unsigned char trail) {
  if (lead < 0xA4 || lead == 0xFF) return -1;
  if (trail >= 0xA1 && trail <= 0xFE) return 157L * (lead - 0xA4) + (trail - 0xA1) + 63;
  if (trail >= 0x40 && trail <= 0x7E) return 157L * (lead - 0xA4) + (trail - 0x40);
  return -1;
}

}  // namespace

FrequencyOrders FrequencyOrdersOf(unsigned char lead, unsigned char trail) {
  FrequencyOrders orders;
  orders.chinese = OrderAt(GB2312CharToFreqOrder, GB2312_TABLE_SIZE, RowOrder(lead, trail, 0xB0));
  orders.korean = OrderAt(EUCKRCharToFreqOrder, EUCKR_TABLE_SIZE, RowOrder(lead, trail, 0xB0));
  orders.japanese = OrderAt(JISCharToFreqOrder, JIS_TABLE_SIZE, RowOrder(lead, trail, 0xA1));
  orders.big5 = OrderAt(Big5CharToFreqOrder, BIG5_TABLE_SIZE, Big5Order(lead, trail));
  return orders;
}

}  // namespace txtenc
