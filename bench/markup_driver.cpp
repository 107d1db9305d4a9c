// One parse of the listing document by one parser, for callgrind. Only
// quennet_bench_measured is meant to be counted (--toggle-collect), so
// generating the document and preparing each parser's input stay out.
//
//   markup_driver PARSER [MIB]   PARSER: quennet, quennet-reparse, pugixml,
//                                pugixml-buffer, pugixml-utf16, tinyxml2, libxml2, none
//   markup_driver hostile CASE N our parse of a hostile text (HostileDocuments.h)
#include <libxml/parser.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "HostileDocuments.h"
#include "ListingDocument.h"
#include "Utf8.h"
#include "XmlDocument.h"

namespace {

struct Inputs {
    const char* parser;
    std::string utf8;          // what the UTF-8 peers read
    std::string inPlace;       // a copy for pugixml to parse in place
    std::u16string utf16;      // what pugixml's UTF-16 path reads
    std::u16string ourText;    // moved into our document
    quennet::CXmlDocument* ours;
    pugi::xml_document* pugi;
    tinyxml2::XMLDocument* tiny;
    xmlDocPtr libxml;
};

}  // namespace

extern "C" __attribute__((noinline)) bool quennet_bench_measured(Inputs* in) {
    auto is = [in](const char* name) { return std::strcmp(in->parser, name) == 0; };
    if (is("quennet")) return in->ours->SetText(std::move(in->ourText));
    if (is("quennet-reparse")) return in->ours->ParseDocument();
    if (is("pugixml"))
        return in->pugi->load_buffer_inplace(in->inPlace.data(), in->inPlace.size(), pugi::parse_default,
                                             pugi::encoding_utf8);
    if (is("pugixml-buffer"))
        return in->pugi->load_buffer(in->utf8.data(), in->utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    if (is("pugixml-utf16"))
        return in->pugi->load_buffer(in->utf16.data(), in->utf16.size() * sizeof(char16_t), pugi::parse_default,
                                     pugi::encoding_utf16_le);
    if (is("tinyxml2")) return in->tiny->Parse(in->utf8.data(), in->utf8.size()) == tinyxml2::XML_SUCCESS;
    if (is("libxml2")) {
        in->libxml = xmlReadMemory(in->utf8.data(), static_cast<int>(in->utf8.size()), "listing.xml", nullptr, 0);
        return in->libxml != nullptr;
    }
    return is("none");
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PARSER [MIB] | hostile CASE N\n", argv[0]);
        return 2;
    }
    if (std::strcmp(argv[1], "hostile") == 0 && argc == 4) {
        for (const quennet::bench::HostileCase& hostile : quennet::bench::kHostileCases) {
            if (std::strcmp(hostile.name, argv[2]) != 0) continue;
            quennet::CXmlDocument ours;
            Inputs in{};
            in.parser = "quennet";
            in.ours = &ours;
            in.ourText = hostile.make(std::strtoll(argv[3], nullptr, 10));
            const size_t units = in.ourText.size();
            quennet_bench_measured(&in);
            std::printf("case=%s units=%zu elements=%d\n", hostile.name, units, ours.nextFreeSlot() - 1);
            return 0;
        }
        std::fprintf(stderr, "unknown case: %s\n", argv[2]);
        return 2;
    }
    const size_t mebibytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
    xmlInitParser();
    Inputs in{};
    in.parser = argv[1];
    in.utf8 = quennet::bench::MakeListingDocument(mebibytes * quennet::bench::kMiB);
    in.inPlace = in.utf8;
    in.utf16 = quennet::Utf8ToUtf16(in.utf8);
    in.ourText = in.utf16;
    quennet::CXmlDocument ours;
    pugi::xml_document pugi;
    tinyxml2::XMLDocument tiny;
    in.ours = &ours;
    in.pugi = &pugi;
    in.tiny = &tiny;
    if (std::strcmp(argv[1], "quennet-reparse") == 0) ours.SetText(in.utf16);

    const bool ok = quennet_bench_measured(&in);
    std::printf("parser=%s utf8_bytes=%zu ok=%d\n", argv[1], in.utf8.size(), ok ? 1 : 0);
    if (in.libxml) xmlFreeDoc(in.libxml);
    xmlCleanupParser();
    return ok ? 0 : 1;
}
