// The repository sidebar: the switcher button, the identity card and the
// sections of repositories, branches, remotes, tags, stashes, submodules,
// LFS, remote hosts and recent repositories. It reads only the page state.
import { baseName } from '../format';
import { useMinuteClock } from '../diff/useMinuteClock';
import { useApp } from '../store';
import { IdentityCard, RepoButton, RepositoriesSection } from './RepositoriesSection';
import { BranchesSection, LfsLine, RemotesSection, StashesSection, SubmodulesSection, TagsSection } from './RefSections';
import { Footer, HostsSection, RecentSection } from './PlaceSections';
import './sidebar.css';

export function Sidebar() {
  const repo = useApp((s) => s.repo);
  const worktrees = useApp((s) => s.worktrees);
  const now = useMinuteClock();
  if (!repo) return null;
  const main = worktrees.find((w) => w.isMain) ?? null;
  const mainName = (main && baseName(main.path)) || repo.name;
  return (
    <div className="sidebar">
      <div className="sb-top">
        <RepoButton mainName={mainName} />
        <IdentityCard />
      </div>
      <div className="sb-scroll">
        <div className="sb-content">
          <RepositoriesSection mainName={mainName} main={main} />
          <BranchesSection />
          <RemotesSection />
          <TagsSection now={now} />
          <StashesSection now={now} />
          <SubmodulesSection />
          <LfsLine />
          <HostsSection />
          <RecentSection mainPath={main?.path ?? null} />
        </div>
      </div>
      <Footer />
    </div>
  );
}
