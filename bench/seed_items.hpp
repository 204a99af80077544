#pragma once
// The generated items the benchmarks search: text of realistic length, 80 to 200 words, mostly
// common ones with a long tail ('term0' .. 'term49999'), so that some searches match many items
// and some few.

#include <string>
#include <string_view>

namespace lirn_bench {

/// An INSERT of `count` items (g = 1 .. count). `columns` are the columns after `content` and
/// `values` their expressions, which may use g, e.g. "meta", "jsonb_build_object('n', g)".
inline std::string seed_items_sql(int count, std::string_view columns, std::string_view values) {
  return "INSERT INTO items (content, " + std::string(columns) + ")\n" + R"sql(
SELECT (SELECT string_agg(CASE WHEN random() < 0.75
                               THEN (ARRAY['the','of','and','a','to','in','is','you','that','it',
                                           'he','was','for','on','are','as','with','his','they',
                                           'at','be','this','have','from','or','one','had','by',
                                           'word','but','not','what','all','were','we','when',
                                           'your','can','said','there','use','an','each','which',
                                           'she','do','how','their','if','will','up','other',
                                           'about','out','many','then','them','these','so',
                                           'some','her','would','make','like','him','into',
                                           'time','has','look','two','more','write','go','see',
                                           'number','no','way','could','people','my','than',
                                           'first','water','been','call','who','oil','its',
                                           'now','find','long','down','day','did','get','come',
                                           'made','may','part','new','york','city','cats'])
                                    [1 + floor(random() * 104)::int]
                               ELSE 'term' || floor(random() * 50000)::int END, ' ')
        FROM generate_series(1, 80 + (g % 121)) s), )sql" +
         std::string(values) + "\nFROM generate_series(1, " + std::to_string(count) + ") g\n";
}

}  // namespace lirn_bench
