// The page cache the program's connection asks for.
#pragma once

// 16384 pages of 4 KB (the program's databases): 64 MB. A chain's price lists are a million
// offers in TBL_PRICE_LISTS with eight indexes, replaced list by list; with the engine's default
// of 2048 pages every list evicted the index pages the next one needed, and the time per list
// grew with the table. The engine keeps the cache of the attachment that opens the database
// first.
inline constexpr int MainConnectionPageBuffers = 16384;
