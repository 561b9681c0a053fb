// The ICC side of qxapi32: the source and output profiles of a registered
// transform read and checked, linked by Little CMS with the intent and the
// black point compensation asked for, and sampled at the grid points of the
// transform's table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qxapi32.h"
#include "xformlut.h"

namespace qxm {

// One registered transform's link, until its table is built. It lives in a
// Little CMS context of its own, whose blocks are bounded by the sizes of
// the profiles read, so that a hostile tag count fails at once instead of
// taking gigabytes.
class ProfileLink final : public NodeSource {
public:
    // Reads both profiles of spec and links them; a QXM_ status. The spec's
    // bytes are not kept.
    static uint16_t create(const QxmTransformSpec &spec, std::unique_ptr<ProfileLink> *link);
    ~ProfileLink() override;
    ProfileLink(const ProfileLink &) = delete;
    ProfileLink &operator=(const ProfileLink &) = delete;

    // The link at the grid points of the table: RGB nodes, or for a grey
    // source the luma of each node.
    bool fill(std::vector<Node> &out) override;

private:
    ProfileLink() = default;
    void *context_ = nullptr;  // cmsContext
    void *xform_ = nullptr;    // cmsHTRANSFORM, 16-bit source to 16-bit CMYK
    bool greySource_ = false;
    size_t blockLimit_ = 0;    // the largest block Little CMS may take for this link
};

}  // namespace qxm
