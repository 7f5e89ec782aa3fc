#pragma once
// Texts as real archives hold them, each made here with the converter from a short
// text: Western and Central European paragraphs in their single-byte code pages,
// Hong Kong Big5 the detector cannot name, Korean CP949, Japanese with kana, UTF-16
// and UTF-32 beyond GBK, GB18030 beyond GBK, and short or mostly-ASCII GBK.

#include <string>
#include <vector>

#include "tests/support/mixed_encodings.h"

namespace txtenc::testing {

inline std::vector<MixedCase> ArchiveCases() {
  return {
      {"de-latin1.txt",
       "Die Größe der Datei wird gemäß der Einstellung geprüft. Für jede Änderung "
       "muß der Benutzer bestätigen, daß die Übertragung vollständig ist.\n",
       "ISO-8859-1"},
      {"fr-cp1252.txt",
       "L’éditeur crée une copie de sécurité avant d’écrire ; s’il échoue, "
       "le fichier reste intact. Coût estimé : 5 €. « Déjà vu », dit-il.\n",
       "CP1252"},
      {"pl-latin2.txt",
       "Władysław Jagiełło zwyciężył pod Grunwaldem. Aby rozpocząć pracę, wpisz "
       "polecenie i naciśnij klawisz Enter; żółć gęśla jaźń.\n",
       "ISO-8859-2"},
      // Short Western notes whose bytes happen to be GBK, which the detector may name
      // as another single-byte code page: never to be read as Chinese.
      {"short-de-latin1.txt", "Die Dateien werden gemäß\n", "ISO-8859-1"},
      {"short-pl-latin2.txt", "Uniwersytet Jagiełły\n", "ISO-8859-2"},
      {"short-fr-cp1252.txt", "Créé le 3 mai, prêt\n", "CP1252"},
      {"short-pl-cp1250.txt", "Aby rozpocząć wpisz\n", "CP1250"},
      {"hk-big5hkscs.txt", "𠄌Ě鵮罓洆", "BIG5-HKSCS"},
      {"ko-cp949.txt",
       "우리는 오늘 공원에 산책을 갔습니다. 날씨가 아주 좋고 햇빛이 밝았습니다.\n", "CP949"},
      {"ja-kana.txt", "マニュアルページの索引を作成する。キャッシュを更新します。", "UTF-8"},
      {"emoji-utf16.txt", "Emoji 😀, 한국어 and ç.\n", "UTF-16"},
      {"emoji-utf32.txt", "Emoji 😀, 한국어 and ç.\n", "UTF-32"},
      {"ext-gb18030.txt", "扩展汉字㐀㐁与𠀀𠀁也应保存，今天我们去公园散步。\n", "GB18030"},
      {"gbk-1c.txt", "好", "GBK"},
      {"gbk-2c.txt", "中文", "GBK"},
      {"gbk-4c.txt", "今天天气", "GBK"},
      {"gbk-7c.txt", "我们去公园散步", "GBK"},
      {"gbk-comment.txt", "x = read(fd, buf, 64);  // 读取数据\nreturn x;\n", "GBK"},
  };
}

// ArchiveCases() and the earlier MixedCases(), which must not garble either.
inline std::vector<MixedCase> AllArchiveCases() {
  std::vector<MixedCase> all = ArchiveCases();
  for (const MixedCase& c : MixedCases()) all.push_back(c);
  return all;
}

}  // namespace txtenc::testing
