// The master-detail page of a library of versioned assets (cases, scenarios, baselines).

import { Plus } from "lucide-react";
import type { ReactNode } from "react";
import type { SfDefinition } from "../../lib/types";
import { VirtualRows } from "../feedback/VirtualRows";
import { WorkspacePage } from "../feedback/WorkspacePage";
import { AssetCard, AssetDetail, LibraryListHead, LibrarySelectionBar } from "./AssetLibraryParts";
import type { LibraryAsset } from "./assetSummary";
import { useAssetLibrary } from "./useAssetLibrary";

// A card of a name, two lines of description and its version, before it is measured.
const CARD_HEIGHT = 114;

export { assetSfIds, assetSummary, type LibraryAsset } from "./assetSummary";

export function AssetLibrary(props: {
  title: string;
  description: string;
  assets: LibraryAsset[];
  sfDefinitions?: SfDefinition[];
  onOpen: (id: string) => void;
  onCreate: () => Promise<void>;
  onDeleteMany?: (ids: string[]) => Promise<void>;
  detailActions?: (asset: LibraryAsset) => ReactNode;
  secondaryActions?: ReactNode;
}) {
  const heading = props.title.replace("库", "");
  const state = useAssetLibrary(props.assets, props.sfDefinitions, props.onDeleteMany);
  const { listed, active } = state;
  return (
    <WorkspacePage
      eyebrow="构建资料库"
      title={heading}
      className="asset-library"
      actions={
        <>
          {props.secondaryActions}
          <button type="button" className="button primary" onClick={() => void props.onCreate()}>
            <Plus size={16} aria-hidden="true" />
            新建{heading}
          </button>
        </>
      }
    >
      <div className="library-layout">
        <section className="library-list card">
          <LibraryListHead state={state} total={props.assets.length} />
          {props.onDeleteMany && <LibrarySelectionBar state={state} />}
          {listed.length === 0 ? (
            <div className="empty-state">
              <strong>没有匹配的资产</strong>
              <span className="muted">调整名称、SF 范围或特性层级。</span>
            </div>
          ) : (
            <VirtualRows
              as="ul"
              className="library-cards"
              items={listed}
              itemKey={(asset) => asset.id}
              estimate={CARD_HEIGHT}
              gap={6}
              keep={active?.id}
            >
              {(asset) => (
                <AssetCard
                  asset={asset}
                  active={active?.id === asset.id}
                  withSf={state.withSf}
                  selectable={props.onDeleteMany !== undefined}
                  selected={state.selected.has(asset.id)}
                  onActivate={() => state.setActiveId(asset.id)}
                  onSelect={(on) => state.toggleOne(asset.id, on)}
                  onOpen={() => props.onOpen(asset.id)}
                />
              )}
            </VirtualRows>
          )}
        </section>
        <section className="library-detail card">
          <AssetDetail
            active={active}
            description={props.description}
            detailActions={props.detailActions}
            onOpen={props.onOpen}
          />
        </section>
      </div>
    </WorkspacePage>
  );
}
