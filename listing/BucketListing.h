// Public S3-compatible buckets (Amazon S3, Google Cloud Storage's XML API,
// MinIO, Ceph, s3rver ...): a folder is a prefix of the bucket's keys, its
// entries the keys below it and the prefixes one '/' deeper, read from
// ListBucketResult answers page after page (ListObjectsV2, version 1 where a
// server knows no other). Files are plain GETs of their keys.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "FolderSource.h"
#include "WebAddress.h"

namespace quennet {

struct ActiveListing;
struct PastedInput;

// Why a bucket's folder could not be listed: it answered 403 AccessDenied.
inline constexpr char kBucketForbidsListing[] = "This bucket does not allow its files to be listed.";

// Where a bucket answers and which of its keys are the folder.
struct BucketAddress {
    std::string base;    // the bucket's own address, ending in '/': keys are appended to it
    std::string prefix;  // bytes, "" or ending in '/'
};

// s3://BUCKET/PREFIX as the aws tool reads it: the prefix taken literally,
// on Amazon's endpoint (https://BUCKET.s3.amazonaws.com/), or path style on
// the endpoint that AWS_ENDPOINT_URL_S3 or AWS_ENDPOINT_URL names. False for
// anything else.
bool ParseS3Address(std::string_view text, BucketAddress& bucket);

// The bucket behind an http(s) folder whose answer was a bucket's (a
// ListBucketResult, or an S3 error): path style (HOST/BUCKET/PREFIX/) or
// virtual-host style (BUCKET.HOST/PREFIX/), each asked with the first page of
// its flat listing. The source's first folder is `folder`'s address. nullptr
// when neither answers as a bucket; `failure` then says
// kBucketForbidsListing where one refused to be listed, and is kept
// otherwise.
std::unique_ptr<FolderSource> FindBucketAt(const WebAddress& folder, ListingFetcher& fetcher,
                                           DownloadResult& failure);

// Whether a failed answer may be a bucket's error: S3 answers its errors as XML.
bool MayBeBucketError(const DownloadResult& failure);

// The source kind of s3:// addresses. A bucket that refuses to be listed says
// so at once, in words.
bool IsS3Address(const ActiveListing& listing, const PastedInput& input);
std::unique_ptr<FolderSource> OpenS3Bucket(ActiveListing& listing, const PastedInput& input, std::u16string& folder);

}  // namespace quennet
