select
  count(*) punches,
  lbr2.phase.shortname phasename,
  lbr2.activity.name activityname,
  ltrim(rtrim(lbr2.phase.shortname))||' / '||ltrim(rtrim(lbr2.activity.name)) portion
from lbr2.workdata a
  left outer join lbr2.phase on a.phase=lbr2.phase.phase
  left outer join lbr2.activity on a.activity=lbr2.activity.activity
  left outer join
(select team, employee, startdate
   from lbr2.employeeteam a
  where (startdate, employee) in (select max(startdate),employee
                                    from lbr2.employeeteam b
                                   where a.employee=b.employee and
                                         b.startdate < :RUNDATE1
                                group by b.employee)) employeeteams on a.employee=employeeteams.employee
  left outer join lbr2.team on employeeteams.team = lbr2.team.team
where
  not(name is null) and
  a.startdate=:RUNDATE2 and
  a.timetype=0 and
  (a.employee, a.starting) in (select b.employee, max(b.starting)
                                 from lbr2.workdata b
                                where a.employee=b.employee and
                                      b.startdate =:RUNDATE3
                             group by b.employee) and
  lbr2.team.team in (select submodule
                       from sitebase.moduleaccess
                      where module=-5 and
                            username=:USERNAME)
group by
  lbr2.phase.shortname,
  a.activity,
  lbr2.activity.name
order by
  punches desc
;