#include "features/persistence/search_rank.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace sorvanta::persistence {
namespace {

// The part of the full-text engine's extension interface used here, laid
// out as the engine lays it out (its header is not installed with SQLite's).
// Entries past xPhraseNext are never reached.
struct Fts5Context;
struct Fts5PhraseIter {
    const unsigned char* a;
    const unsigned char* b;
};
struct Fts5ExtensionApi {
    int iVersion;
    void* (*xUserData)(Fts5Context*);
    int (*xColumnCount)(Fts5Context*);
    int (*xRowCount)(Fts5Context*, sqlite3_int64* pnRow);
    int (*xColumnTotalSize)(Fts5Context*, int iCol, sqlite3_int64* pnToken);
    int (*xTokenize)(Fts5Context*, const char* pText, int nText, void* pCtx,
                     int (*xToken)(void*, int, const char*, int, int, int));
    int (*xPhraseCount)(Fts5Context*);
    int (*xPhraseSize)(Fts5Context*, int iPhrase);
    int (*xInstCount)(Fts5Context*, int* pnInst);
    int (*xInst)(Fts5Context*, int iIdx, int* piPhrase, int* piCol, int* piOff);
    sqlite3_int64 (*xRowid)(Fts5Context*);
    int (*xColumnText)(Fts5Context*, int iCol, const char** pz, int* pn);
    int (*xColumnSize)(Fts5Context*, int iCol, int* pnToken);
    int (*xQueryPhrase)(Fts5Context*, int iPhrase, void* pUserData,
                        int (*)(const Fts5ExtensionApi*, Fts5Context*, void*));
    int (*xSetAuxdata)(Fts5Context*, void* pAux, void (*xDelete)(void*));
    void* (*xGetAuxdata)(Fts5Context*, int bClear);
    int (*xPhraseFirst)(Fts5Context*, int iPhrase, Fts5PhraseIter*, int*, int*);
    void (*xPhraseNext)(Fts5Context*, Fts5PhraseIter*, int* piCol, int* piOff);
};
using Fts5ExtensionFunction = void (*)(const Fts5ExtensionApi*, Fts5Context*, sqlite3_context*, int, sqlite3_value**);
struct Fts5Api {
    int iVersion;
    void* xCreateTokenizer;
    void* xFindTokenizer;
    int (*xCreateFunction)(Fts5Api*, const char* zName, void* pUserData, Fts5ExtensionFunction xFunction,
                           void (*xDestroy)(void*));
};

// What a query's scores share: the mean row length in tokens and, when the
// query has more than one phrase, each phrase's inverse document frequency.
struct QueryFigures {
    double average_tokens = 0.0;
    std::vector<double> idf;
};

void delete_figures(void* figures) { delete static_cast<QueryFigures*>(figures); }

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// The query's figures, worked out on its first row and kept with the query.
// A phrase's frequency is the number of rows it matches, which the engine
// finds by running the phrase again while the query runs: for a prefix
// that many long rows match, a second copy of every match. With one phrase
// (as a transcription search has) the frequency scales every row's score
// alike and is left out; the order stays.
int query_figures(const Fts5ExtensionApi* api, Fts5Context* fts, QueryFigures*& out) {
    out = static_cast<QueryFigures*>(api->xGetAuxdata(fts, 0));
    if (out != nullptr) return SQLITE_OK;
    auto* figures = new (std::nothrow) QueryFigures;
    if (figures == nullptr) return SQLITE_NOMEM;
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK) figures->average_tokens = static_cast<double>(tokens) / static_cast<double>(rows);
    const int phrases = api->xPhraseCount(fts);
    try {
        figures->idf.assign(static_cast<std::size_t>(phrases), 1.0);
    } catch (const std::bad_alloc&) {
        rc = SQLITE_NOMEM;
    }
    for (int i = 0; rc == SQLITE_OK && phrases > 1 && i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        rc = api->xQueryPhrase(fts, i, &hits, count_row);
        if (rc != SQLITE_OK) break;
        // Never negative, or a phrase in most rows would rank them last.
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        figures->idf[static_cast<std::size_t>(i)] = idf;
    }
    if (rc != SQLITE_OK) {
        delete figures;
        return rc;
    }
    // On failure the engine deletes the figures itself.
    rc = api->xSetAuxdata(fts, figures, delete_figures);
    if (rc == SQLITE_OK) out = figures;
    return rc;
}

// BM25 with k1 = 1.2 and b = 0.75, negated so that the best match sorts
// first, in the operations of the engine's own function: with more than one
// phrase the scores are equal to the bit; with one, each is the engine's
// divided by the phrase's (positive) frequency factor, in the same order.
void search_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int, sqlite3_value**) {
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    QueryFigures* figures = nullptr;
    int rc = query_figures(api, fts, figures);
    int row_tokens = 0;
    if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &row_tokens);
    double score = 0.0;
    for (std::size_t i = 0; rc == SQLITE_OK && i < figures->idf.size(); ++i) {
        double frequency = 0.0;
        Fts5PhraseIter iter{};
        int column = 0;
        int offset = 0;
        rc = api->xPhraseFirst(fts, static_cast<int>(i), &iter, &column, &offset);
        for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) frequency += 1.0;
        if (rc != SQLITE_OK) break;
        const double tokens = static_cast<double>(row_tokens);
        score += figures->idf[i] *
                 ((frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * tokens / figures->average_tokens)));
    }
    if (rc == SQLITE_OK) sqlite3_result_double(context, -1.0 * score);
    else sqlite3_result_error_code(context, rc);
}

// The engine's interface of this connection, or none.
Fts5Api* fts5_api_of(sqlite3* db) {
    Fts5Api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        (void)sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

}  // namespace

bool register_search_rank(sqlite3* db) {
    Fts5Api* api = fts5_api_of(db);
    // Version 2 is the first whose functions are given xPhraseFirst.
    if (api == nullptr || api->iVersion < 2) return false;
    return api->xCreateFunction(api, kSearchRankFunction, nullptr, search_rank, nullptr) == SQLITE_OK;
}

}  // namespace sorvanta::persistence
